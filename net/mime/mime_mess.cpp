/*
 * Turns one mail message between raw lines and a model made of a header object and a tree of MIME
 * parts. Decoding fills the header object from the lines, then lets the root part split the same
 * lines into children. Encoding goes the other way: the header fields and the root's content
 * headers are joined in the root part, which composes the text that becomes the message's lines.
 * The builders fill one part each and return a pointer the tree still owns; a multipart's pointer
 * is passed as the parent of the parts added next. They change only the tree, so the lines stay as
 * they were until the message is encoded.
 */
#include "net/mime/mime_mess.h"

#include <utility>

#include "net/base/text_util.h"

namespace netloom {

namespace {

// The file name without its folder: the text after the last path separator.
std::string BareFileName(const std::string& Path) {
  // Only '/' separates folders: "out/a.pdf" gives "a.pdf", a path without one comes back whole,
  // and a path ending in '/' gives an empty name.
  const size_t slash = Path.find_last_of('/');
  return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

// The whole of a stream, from its start, whatever its position.
std::string StreamBytes(TStream& Stream) {
  // A memory stream hands over its bytes directly; other streams are first copied into one, where
  // the count 0 asks for the whole stream.
  if (const auto* memory = dynamic_cast<const TMemoryStream*>(&Stream)) return memory->DataString();
  TMemoryStream copy;
  copy.CopyFrom(Stream, 0);
  return copy.DataString();
}

} // namespace

TMimeMess::TMimeMess() : TMimeMess([] { return std::make_unique<TMessHeader>(); }) {}

TMimeMess::TMimeMess(const TMessHeaderClass& HeadClass)
    : FMessagePart(std::make_unique<TMimePart>()),
      FHeader(HeadClass ? HeadClass() : std::make_unique<TMessHeader>()) {
  // HeadClass may be empty or may return null; both end in a plain TMessHeader, so the other
  // methods use FHeader without a check.
  if (!FHeader) FHeader = std::make_unique<TMessHeader>();
}

std::unique_ptr<TMimeMess> TMimeMess::CreateAltHeaders(const TMessHeaderClass& HeadClass) {
  return std::make_unique<TMimeMess>(HeadClass);
}

TMimeMess::~TMimeMess() = default;

// The root part and the header object are emptied in place and stay valid, but the root's children
// are freed, so pointers the builders returned for them dangle afterwards.
void TMimeMess::Clear() {
  FMessagePart->Clear();
  FLines.Clear();
  FHeader->Clear();
}

void TMimeMess::DecodeMessage() {
  FHeader->Clear();
  FHeader->DecodeHeaders(FLines);
  // The root part shares the message's lines; nothing is copied.
  FMessagePart->Lines() = FLines;
  // DecomposeParts reads the part's own Lines, so they must be assigned before this call.
  FMessagePart->DecomposeParts();
}

void TMimeMess::DecodeMessageBinary(const TStringList& AHeader, TMemoryStream& AData) {
  FHeader->Clear();
  // Only the header block is kept as lines here; the body goes to the part tree as bytes and does
  // not appear in Lines.
  FLines = AHeader;
  FHeader->DecodeHeaders(FLines);
  const char* data = AData.Memory();
  FMessagePart->DecomposePartsBinary(AHeader, data, data + AData.Size());
}

void TMimeMess::EncodeMessage() {
  // The new block is built in a separate list because the root's old headers are still being read
  // below; it replaces them only when complete.
  TStringList headers;
  FHeader->EncodeHeaders(headers);
  // Of the root part's own header lines only its content headers travel, in this order.
  const TStringList& own = FMessagePart->Headers();
  for (const char* name : {"CONTENT-TYPE", "CONTENT-DESCRIPTION", "CONTENT-DISPOSITION",
                           "CONTENT-ID", "CONTENT-TRANSFER-ENCODING"}) {
    const int index = IndexByBegin(name, own);
    // A negative index means the root has no such header, and that name is skipped.
    if (index >= 0) headers.Add(own[index]);
  }
  FMessagePart->Headers() = std::move(headers);
  FMessagePart->ComposeParts();
  FLines = std::as_const(*FMessagePart).Lines();
}

// --- builders ----------------------------------------------------------------------------------

TMimePart* TMimeMess::AddPart(TMimePart* PartParent) {
  // With a null parent the root is reused, and its Clear frees the whole tree below it: a text
  // part added with null after a multipart added with null replaces that multipart and its
  // children.
  TMimePart* part = PartParent == nullptr ? FMessagePart.get() : PartParent->AddSubPart();
  part->Clear();
  return part;
}

TMimePart* TMimeMess::AddPartMultipart(const std::string& MultipartType, TMimePart* PartParent) {
  TMimePart* part = AddPart(PartParent);
  part->SetPrimary("Multipart");
  part->SetSecondary(MultipartType);
  part->SetDescription("Multipart message");
  // The boundary is set before the header is encoded, so that it is known when the Content-Type
  // line is written.
  part->SetBoundary(GenerateBoundary());
  part->EncodePartHeader();
  return part;
}

TMimePart* TMimeMess::AddPartText(const TStringList& Value, TMimePart* PartParent) {
  TMimePart* part = AddPart(PartParent);
  const std::string text = Value.Text();
  part->DecodedLines().SetDataString(text);
  part->SetPrimary("text");
  part->SetSecondary("plain");
  part->SetDescription("Message text");
  part->SetDisposition("inline");
  // AddPart's Clear has just reset the target charset to GetCurCP(), so the choice rests on the
  // text, that charset and the IdealCharsets candidates.
  part->SetCharsetCode(IdealCharsetCoding(text, part->TargetCharset(), IdealCharsets));
  part->SetEncodingCode(ME_QUOTED_PRINTABLE);
  part->EncodePart();
  part->EncodePartHeader();
  return part;
}

TMimePart* TMimeMess::AddPartTextEx(const TStringList& Value, TMimePart* PartParent,
                                    TMimeChar PartCharset, bool Raw, TMimeEncoding PartEncoding) {
  TMimePart* part = AddPart(PartParent);
  part->DecodedLines().SetDataString(Value.Text());
  part->SetPrimary("text");
  part->SetSecondary("plain");
  part->SetDescription("Message text");
  part->SetDisposition("inline");
  part->SetCharsetCode(PartCharset);
  part->SetEncodingCode(PartEncoding);
  // Raw is the inverse of the part's flag: Raw = true switches charset conversion off, which Clear
  // had switched on. It has to be set before EncodePart.
  part->SetConvertCharset(!Raw);
  part->EncodePart();
  part->EncodePartHeader();
  return part;
}

TMimePart* TMimeMess::AddPartHTML(const TStringList& Value, TMimePart* PartParent) {
  TMimePart* part = AddPart(PartParent);
  part->DecodedLines().SetDataString(Value.Text());
  part->SetPrimary("text");
  part->SetSecondary("html");
  part->SetDescription("HTML text");
  part->SetDisposition("inline");
  // The charset is fixed here, whereas AddPartText picks one to suit the text.
  part->SetCharsetCode(UTF_8);
  part->SetEncodingCode(ME_QUOTED_PRINTABLE);
  part->EncodePart();
  part->EncodePartHeader();
  return part;
}

TMimePart* TMimeMess::AddPartBinary(TStream& Stream, const std::string& FileName,
                                    TMimePart* PartParent) {
  TMimePart* part = AddPart(PartParent);
  part->DecodedLines().SetDataString(StreamBytes(Stream));
  part->MimeTypeFromExt(FileName);
  part->SetDescription("Attached file: " + FileName);
  part->SetDisposition("attachment");
  // Setting the charset by name also looks up and stores its code.
  part->SetCharset("UTF-8");
  part->SetFileName(FileName);
  part->SetEncodingCode(ME_BASE64);
  part->EncodePartHeader();
  part->EncodePart();
  return part;
}

TMimePart* TMimeMess::AddPartHTMLBinary(TStream& Stream, const std::string& FileName,
                                        const std::string& Cid, TMimePart* PartParent) {
  TMimePart* part = AddPart(PartParent);
  part->DecodedLines().SetDataString(StreamBytes(Stream));
  part->MimeTypeFromExt(FileName);
  part->SetDescription("Included file: " + FileName);
  part->SetDisposition("inline");
  // Cid is passed on unchanged; HTML in the same message refers to the part by it in a cid: URL.
  part->SetContentID(Cid);
  part->SetFileName(FileName);
  part->SetEncodingCode(ME_BASE64);
  part->EncodePart();
  part->EncodePartHeader();
  return part;
}

TMimePart* TMimeMess::AddPartMess(const TStringList& Value, TMimePart* PartParent) {
  TMimePart* part = AddPart(PartParent);
  // Two levels are made: the outer part is the message/rfc822 wrapper, and its child holds the
  // embedded message, parsed from Value with its own headers and parts.
  TMimePart* message = part->AddSubPart();
  message->Lines() = Value;
  message->DecomposeParts();
  part->SetPrimary("message");
  part->SetSecondary("rfc822");
  part->SetDescription("E-mail Message");
  part->EncodePart();
  part->EncodePartHeader();
  return part;
}

TMimePart* TMimeMess::AddPartTextFromFile(const std::string& FileName, TMimePart* PartParent) {
  TStringList lines;
  // Loading comes before AddPart clears or adds anything, so an EFileError leaves the part tree as
  // it was.
  lines.LoadFromFile(FileName);
  return AddPartText(lines, PartParent);
}

TMimePart* TMimeMess::AddPartHTMLFromFile(const std::string& FileName, TMimePart* PartParent) {
  TStringList lines;
  lines.LoadFromFile(FileName);
  return AddPartHTML(lines, PartParent);
}

TMimePart* TMimeMess::AddPartMessFromFile(const std::string& FileName, TMimePart* PartParent) {
  TStringList lines;
  lines.LoadFromFile(FileName);
  return AddPartMess(lines, PartParent);
}

TMimePart* TMimeMess::AddPartBinaryFromFile(const std::string& FileName, TMimePart* PartParent) {
  TMemoryStream bytes;
  bytes.LoadFromFile(FileName);
  // Only the bare name is passed on, so the sender's folders do not reach the description or the
  // file name of the part.
  return AddPartBinary(bytes, BareFileName(FileName), PartParent);
}

TMimePart* TMimeMess::AddPartHTMLBinaryFromFile(const std::string& FileName, const std::string& Cid,
                                                TMimePart* PartParent) {
  TMemoryStream bytes;
  bytes.LoadFromFile(FileName);
  return AddPartHTMLBinary(bytes, BareFileName(FileName), Cid, PartParent);
}

} // namespace netloom
