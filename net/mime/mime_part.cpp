#include "net/mime/mime_part.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "net/base/text_util.h"
#include "net/codec/transfer_codec.h"
#include "net/mime/encoded_word.h"
#include "net/mime/mime_buffer.h"
#include "net/mime/mime_parameter.h"

namespace netloom {

namespace {

constexpr int kDefaultMaxLineLength = 78;

char UpperAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

bool StartsWithText(std::string_view value, std::string_view upperPrefix) {
  if (value.size() < upperPrefix.size()) return false;
  for (size_t i = 0; i < upperPrefix.size(); ++i)
    if (UpperAscii(value[i]) != upperPrefix[i]) return false;
  return true;
}

// The value without its trailing white space (bytes up to 32), as TrimRight gives it.
std::string_view TrimRightOf(std::string_view value) {
  size_t end = value.size();
  while (end > 0 && static_cast<unsigned char>(value[end - 1]) <= ' ')
    --end;
  return value.substr(0, end);
}

// Reads the header block at the start of Lines, each field unfolded, into Headers (when given);
// returns the index of the body's first line. The block ends after its first empty (or blank)
// line, or before a line that is neither a field nor a continuation (StartsBody), which is the
// body's first line as RFC 5322 section 2.2 has it.
int ReadHeaderBlock(const TStringList& Lines, TStringList* Headers) {
  const int count = Lines.Count();
  int index = 0;
  while (index < count && !StartsBody(Lines[index])) {
    std::string header = NormalizeHeader(Lines, index);
    if (header.empty()) break;
    if (Headers != nullptr) Headers->Add(std::move(header));
  }
  return index;
}

// The delimiter lines of a multipart body (RFC 2046 section 5.1.1), as the line reader finds
// them. A boundary without blanks or tabs, the usual one, is compared byte for byte here;
// MatchBoundaryText takes the others.
class TDelimiterLines {
public:
  explicit TDelimiterLines(std::string_view Boundary)
      : FBoundary(TrimRightOf(Boundary)),
        FSpaced(FBoundary.find_first_of(" \t") != std::string_view::npos) {}

  // The rest of a line after "--" and the boundary, or nullopt when the line does not begin
  // with them. Most lines fail on their first byte.
  std::optional<std::string_view> After(std::string_view Line) const {
    if (Line.size() < 2 || Line[0] != '-' || Line[1] != '-') return std::nullopt;
    const char* end = Line.data() + Line.size();
    const char* after = nullptr;
    if (!FSpaced) {
      if (Line.size() - 2 < FBoundary.size() ||
          std::memcmp(Line.data() + 2, FBoundary.data(), FBoundary.size()) != 0)
        return std::nullopt;
      after = Line.data() + 2 + FBoundary.size();
    } else {
      after = MatchBoundaryText(Line.data() + 2, end, FBoundary);
      if (after == nullptr) return std::nullopt;
    }
    return std::string_view(after, static_cast<size_t>(end - after));
  }
  // A delimiter line: the delimiter followed by nothing but transport padding (blanks and tabs).
  bool IsDelimiter(std::string_view Line) const {
    const auto rest = After(Line);
    return rest && TrimRightOf(*rest).empty();
  }
  // The close delimiter: the delimiter, "--", then transport padding. Blanks and tabs before
  // the "--" are taken too: they are what a mailer that declared its boundary with trailing
  // blanks wrote of it.
  bool IsClosing(std::string_view Line) const {
    auto rest = After(Line);
    if (!rest) return false;
    rest->remove_prefix(std::min(rest->size(), rest->find_first_not_of(" \t")));
    return TrimRightOf(*rest) == "--";
  }

private:
  std::string_view FBoundary; // without trailing white space, as MatchBoundaryText reads it
  bool FSpaced;
};

// The message that a message/* part carries, when its transfer encoding has to be undone first:
// a message/rfc822 part may only be 7bit, 8bit or binary (RFC 2046 section 5.2.1), yet mailers
// do send forwarded messages in Base64 or quoted-printable, and the embedded message is what the
// encoding carries, not the encoded text. nullopt for any other encoding, whose text is the
// message as it stands; Text() gives the encoded text and is only called when it is needed.
template <class TText>
std::optional<std::string> DecodeEmbeddedMessage(TMimeEncoding Encoding, TText&& Text) {
  if (Encoding == ME_BASE64) return DecodeBase64(Text());
  if (Encoding == ME_QUOTED_PRINTABLE) return DecodeQuotedPrintable(Text());
  return std::nullopt;
}

// Frees a subtree without one stack frame per level.
void FreeSubtrees(std::vector<std::unique_ptr<TMimePart>>& Parts,
                  std::vector<std::unique_ptr<TMimePart>> TMimePart::*Children) {
  std::vector<std::unique_ptr<TMimePart>> pending = std::move(Parts);
  Parts.clear();
  while (!pending.empty()) {
    std::unique_ptr<TMimePart> part = std::move(pending.back());
    pending.pop_back();
    auto& children = (*part).*Children;
    for (auto& child : children)
      pending.push_back(std::move(child));
    children.clear();
  }
}

// Base64 of a body's lines, decoded as the text of the lines (the line feeds between them are
// no digits) without that text being made.
std::string DecodeBase64Lines(const TStringList& Lines) {
  size_t size = 0;
  for (const std::string& line : Lines)
    size += line.size();
  TBase64Decoder decoder(size);
  for (const std::string& line : Lines)
    decoder.Add(line);
  return decoder.Finish();
}

// Quoted-printable of a body's lines, decoded as the text of the lines in pieces of whole lines.
// An escape never spans lines; a piece never ends after a soft line break, whose line end may
// reach into the next line (LF CR).
std::string DecodeQuotedPrintableLines(const TStringList& Lines) {
  constexpr size_t kPiece = size_t{1} << 20;
  size_t size = 0;
  for (const std::string& line : Lines)
    size += line.size() + 1;
  std::string result;
  result.reserve(size);
  std::string piece;
  piece.reserve(std::min(size, kPiece + 4096));
  for (const std::string& line : Lines) {
    piece += line;
    piece += '\n';
    if (piece.size() >= kPiece && (line.empty() || line.back() != '=')) {
      result += DecodeQuotedPrintable(piece);
      piece.clear();
    }
  }
  result += DecodeQuotedPrintable(piece);
  return result;
}

// Whether an HTML text declares its own charset in a meta element: the head (or, without a
// closing head tag, the first 2048 bytes) holds http-equiv=Content-Type once quotes and spaces
// are gone. Such a document is left in its bytes, as the declaration would be wrong after
// conversion.
bool DeclaresContentType(std::string_view Html) {
  const std::string upper = UpperCase(Html);
  auto found = [](std::string_view text) {
    std::string squeezed;
    squeezed.reserve(text.size());
    for (char c : text)
      if (c != '"' && c != ' ') squeezed += c;
    return squeezed.find("HTTP-EQUIV=CONTENT-TYPE") != std::string::npos;
  };
  const size_t headEnd = upper.find("</HEAD>");
  if (headEnd != std::string::npos) {
    std::string_view head(upper.data(), headEnd);
    const size_t headStart = head.find("<HEAD>");
    if (headStart != std::string_view::npos) head.remove_prefix(headStart + 6);
    if (found(head)) return true;
  }
  return found(std::string_view(upper).substr(0, 2048));
}

} // namespace

// --- construction and fields -------------------------------------------------------------------

TMimePart::TMimePart() : FTargetCharset(GetCurCP()) {
  static const std::string systemCharsetName = GetIDFromCP(GetCurCP());
  FDefaultCharset = systemCharsetName;
}

TMimePart::~TMimePart() {
  FreeSubtrees(FSubParts, &TMimePart::FSubParts);
}

void TMimePart::SetPrimary(const std::string& Value) {
  FPrimary = Value;
  FPrimaryCode = MP_BINARY;
  if (StartsWithText(Value, "TEXT"))
    FPrimaryCode = MP_TEXT;
  else if (StartsWithText(Value, "MULTIPART"))
    FPrimaryCode = MP_MULTIPART;
  else if (StartsWithText(Value, "MESSAGE"))
    FPrimaryCode = MP_MESSAGE;
  Touch();
}

void TMimePart::SetEncoding(const std::string& Value) {
  FEncoding = Value;
  FEncodingCode = ME_7BIT;
  if (StartsWithText(Value, "8BIT"))
    FEncodingCode = ME_8BIT;
  else if (StartsWithText(Value, "QUOTED-PRINTABLE"))
    FEncodingCode = ME_QUOTED_PRINTABLE;
  else if (StartsWithText(Value, "BASE64"))
    FEncodingCode = ME_BASE64;
  else if (StartsWithText(Value, "X-UU"))
    FEncodingCode = ME_UU;
  else if (StartsWithText(Value, "X-XX"))
    FEncodingCode = ME_XX;
  Touch();
}

void TMimePart::SetCharset(const std::string& Value) {
  if (Value.empty()) return;
  // Every part's header sets its default charset by name: the last lookup is kept.
  thread_local std::string lastName;
  thread_local TMimeChar lastCode = ISO_8859_1;
  if (Value != lastName) {
    lastCode = GetCPFromID(Value);
    lastName = Value;
  }
  FCharset = Value;
  FCharsetCode = lastCode;
  Touch();
}

// --- the tree ----------------------------------------------------------------------------------

void TMimePart::Clear() {
  FPrimary.clear();
  FEncoding.clear();
  FCharset.clear();
  FSecondary.clear();
  FDisposition.clear();
  FContentID.clear();
  FDescription.clear();
  FBoundary.clear();
  FFileName.clear();
  FPrimaryCode = MP_TEXT;
  FEncodingCode = ME_7BIT;
  FCharsetCode = ISO_8859_1;
  FTargetCharset = GetCurCP();
  FAttachInside = false;
  FConvertCharset = true;
  FForcedHTMLConvert = false;
  FPartBody.Clear();
  FHeaders.Clear();
  FPrePart.Clear();
  FPostPart.Clear();
  FDecodedLines.Clear();
  ClearSubParts();
  Touch();
}

void TMimePart::Assign(const TMimePart& Value) {
  if (&Value == this) return;
  // A copy of a part whose decomposition stands, made into a part without children, stands
  // too when nothing below it was lost: a leaf's decomposition does not depend on the levels,
  // so the copy's next DecomposeParts only resets.
  const bool keepsDecomposition = FSubParts.empty() && Value.FSubParts.empty() &&
                                  Value.FPrimaryCode != MP_MULTIPART &&
                                  Value.FPrimaryCode != MP_MESSAGE && Value.DecompositionStands();
  SetPrimary(Value.FPrimary);
  SetEncoding(Value.FEncoding);
  SetCharset(Value.FCharset);
  FDefaultCharset = Value.FDefaultCharset;
  FPrimaryCode = Value.FPrimaryCode;
  FEncodingCode = Value.FEncodingCode;
  FCharsetCode = Value.FCharsetCode;
  FTargetCharset = Value.FTargetCharset;
  FSecondary = Value.FSecondary;
  FDescription = Value.FDescription;
  FDisposition = Value.FDisposition;
  FContentID = Value.FContentID;
  FBoundary = Value.FBoundary;
  FFileName = Value.FFileName;
  // The lists share their lines with Value's until either side changes them.
  FLines = Value.FLines;
  FPartBody = Value.FPartBody;
  FHeaders = Value.FHeaders;
  FPrePart = Value.FPrePart;
  FPostPart = Value.FPostPart;
  FMaxLineLength = Value.FMaxLineLength;
  FAttachInside = Value.FAttachInside;
  FConvertCharset = Value.FConvertCharset;
  Touch();
  FBinaryDecomposer = false;
  if (keepsDecomposition && FCharset == Value.FCharset)
    RecordDecomposition();
  else
    FDecomposed.Valid = false;
}

void TMimePart::AssignSubParts(const TMimePart& Value) {
  if (&Value == this) return;
  Assign(Value);
  for (const auto& child : Value.FSubParts)
    AddSubPart()->AssignSubParts(*child);
}

TMimePart* TMimePart::GetSubPart(int Index) const {
  if (Index < 0 || Index >= GetSubPartCount()) return nullptr;
  return FSubParts[static_cast<size_t>(Index)].get();
}

void TMimePart::DeleteSubPart(int Index) {
  if (Index < 0 || Index >= GetSubPartCount()) return;
  std::vector<std::unique_ptr<TMimePart>> gone;
  gone.push_back(std::move(FSubParts[static_cast<size_t>(Index)]));
  FSubParts.erase(FSubParts.begin() + Index);
  FreeSubtrees(gone, &TMimePart::FSubParts);
  Touch();
}

void TMimePart::ClearSubParts() {
  FreeSubtrees(FSubParts, &TMimePart::FSubParts);
  Touch();
}

TMimePart* TMimePart::AddSubPart() {
  auto child = std::make_unique<TMimePart>();
  child->FDefaultCharset = FDefaultCharset;
  child->FSubLevel = FSubLevel + 1;
  child->FMaxSubLevel = FMaxSubLevel;
  FSubParts.push_back(std::move(child));
  Touch();
  return FSubParts.back().get();
}

bool TMimePart::CanSubPart() const {
  if (FSubLevel >= kMimeMaxSubLevel) return false;
  return FMaxSubLevel == -1 || FMaxSubLevel > FSubLevel;
}

bool TMimePart::IsUUcode(std::string_view Value) {
  // "begin <mode> <name>": something other than white space after "begin ". Most lines fail
  // on their first byte.
  if (Value.empty() || (Value[0] != 'b' && Value[0] != 'B')) return false;
  if (!StartsWithText(Value, "BEGIN ")) return false;
  Value.remove_prefix(6);
  return std::any_of(Value.begin(), Value.end(),
                     [](char c) { return static_cast<unsigned char>(c) > ' '; });
}

// --- whether a decomposition still stands -------------------------------------------------------

void TMimePart::RecordDecomposition() {
  FDecomposed.Valid = true;
  FDecomposed.Lines = FLines.ChangeCount();
  FDecomposed.Headers = FHeaders.ChangeCount();
  FDecomposed.PartBody = FPartBody.ChangeCount();
  FDecomposed.PrePart = FPrePart.ChangeCount();
  FDecomposed.PostPart = FPostPart.ChangeCount();
  FDecomposed.Fields = FFieldChanges;
}

bool TMimePart::DecompositionStands() const {
  if (!FDecomposed.Valid || FBinaryDecomposer) return false;
  if (FDecomposed.Lines != FLines.ChangeCount() || FDecomposed.Headers != FHeaders.ChangeCount() ||
      FDecomposed.PartBody != FPartBody.ChangeCount() ||
      FDecomposed.PrePart != FPrePart.ChangeCount() ||
      FDecomposed.PostPart != FPostPart.ChangeCount() || FDecomposed.Fields != FFieldChanges)
    return false;
  return std::all_of(FSubParts.begin(), FSubParts.end(),
                     [](const auto& child) { return child->DecompositionStands(); });
}

void TMimePart::ResetDecomposed(bool Descendant) {
  FDecodedLines.Clear();
  FTargetCharset = GetCurCP();
  FConvertCharset = true;
  FForcedHTMLConvert = false;
  if (Descendant) {
    // What a child made afresh by the decomposition would have.
    FOnWalkPart = nullptr;
    FMaxLineLength = kDefaultMaxLineLength;
  }
  for (auto& child : FSubParts)
    child->ResetDecomposed(true);
}

// --- reading -----------------------------------------------------------------------------------

void TMimePart::ScanAttachInside(const TStringList& List) {
  for (const std::string& line : List) {
    if (FAttachInside) return;
    FAttachInside = IsUUcode(line);
  }
}

void TMimePart::DecomposeParts() {
  // Decomposing again what is unchanged would build the same tree: only what a decomposition
  // resets is reset.
  if (DecompositionStands()) {
    ResetDecomposed(false);
    return;
  }
  FBinaryDecomposer = false;
  Clear();
  const TStringList& lines = FLines;
  const int count = lines.Count();
  int index = ReadHeaderBlock(lines, &FHeaders);
  DecodePartHeader();

  int bodyStart = -1; // where PartBody begins when the depth limit keeps body parts in it
  if (FPrimaryCode == MP_MULTIPART) {
    const TDelimiterLines delimiters(FBoundary);
    // Preamble: up to the first delimiter line (RFC 2046 section 5.1.1), which is consumed.
    int end = index;
    while (end < count && !delimiters.IsDelimiter(lines[end]))
      ++end;
    FPrePart.AssignRange(lines, index, end - index);
    ScanAttachInside(FPrePart);
    index = std::min(end + 1, count);

    if (CanSubPart()) {
      // Each body part runs to the next line that begins with the delimiter; the part that
      // ends with the closing delimiter is the last.
      const std::string* first = lines.begin();
      for (;;) {
        int next = index;
        while (next < count && !delimiters.After(first[next]))
          ++next;
        TMimePart* child = AddSubPart();
        child->FLines.AssignRange(lines, index, next - index);
        child->DecomposeParts();
        if (next >= count - 1) {
          index = count;
          break;
        }
        index = next + 1;
        if (delimiters.IsClosing(lines[next])) break;
      }
    } else {
      // Too deep for children: every line up to and including the closing delimiter stays in
      // the body, followed by the epilogue.
      bodyStart = index;
      int next = index;
      while (next < count && !delimiters.IsClosing(lines[next]))
        ++next;
      index = std::min(next + 1, count);
    }
  }

  if (FPrimaryCode == MP_MESSAGE && CanSubPart()) {
    DecomposeMessageBody(index);
  } else if (bodyStart >= 0) {
    FPartBody.AssignRange(lines, bodyStart, count - bodyStart);
    TStringList epilogue;
    epilogue.AssignRange(lines, index, count - index);
    ScanAttachInside(epilogue);
  } else {
    AppendBody(index);
  }
  RecordDecomposition();
}

void TMimePart::AppendBody(int Index) {
  FPartBody.AssignRange(FLines, Index, FLines.Count() - Index);
  ScanAttachInside(FPartBody);
}

void TMimePart::DecomposeMessageBody(int Index) {
  TMimePart* child = AddSubPart();
  TStringList source;
  source.AssignRange(FLines, Index, FLines.Count() - Index);
  if (auto decoded = DecodeEmbeddedMessage(FEncodingCode, [&source] { return source.Text(); }))
    source.SetText(*decoded);
  const int count = source.Count();
  int first = 0;
  while (first < count && TrimRightOf(source[first]).empty())
    ++first;
  // The embedded message's lines, right-trimmed: shared as they are when no line has trailing
  // white space, which is the rule after the first level that trimmed them.
  bool trimmed = true;
  for (int i = first; i < count && trimmed; ++i)
    trimmed = TrimRightOf(source[i]).size() == source[i].size();
  if (trimmed) {
    child->FLines.AssignRange(source, first, count - first);
  } else {
    TStringList lines;
    for (int i = first; i < count; ++i)
      lines.Add(std::string(TrimRightOf(source[i])));
    child->FLines = std::move(lines);
  }
  child->DecomposeParts();
}

void TMimePart::DecomposePartsBinary(const TStringList& AHeader, const char* AStx,
                                     const char* AEtx) {
  // The header may be this part's own Lines (a child's header is read into them first).
  TStringList header = AHeader;
  // NormalizeHeader never joins a list's last line, counting on the empty line that ends a header
  // block; the header lines come without it, and the last field is often folded (its boundary
  // or file name on the continuation line).
  if (!header.Empty() && !header[header.Count() - 1].empty()) header.Add(std::string());
  FBinaryDecomposer = true;
  Clear();
  for (int index = 0; index < header.Count();) {
    std::string line = NormalizeHeader(header, index);
    if (line.empty()) break;
    FHeaders.Add(std::move(line));
  }
  DecodePartHeader();
  if (AStx == nullptr || AEtx == nullptr || AEtx < AStx) AStx = AEtx = nullptr;

  const char* ptr = AStx;
  if (FPrimaryCode == MP_MULTIPART) {
    CopyLinesFromStreamUntilBoundary(ptr, AEtx, FPrePart, FBoundary);
    SearchForBoundary(ptr, AEtx, FBoundary);
    ScanAttachInside(FPrePart);
    while (ptr < AEtx) {
      const char* start = ptr;
      const char* delimiter = SearchForBoundary(ptr, AEtx, FBoundary);
      // Without a further delimiter the last body part runs to the end of the range.
      const char* end = delimiter != nullptr ? delimiter : AEtx;
      if (CanSubPart()) {
        TMimePart* child = AddSubPart();
        const char* body = start;
        CopyLinesFromStreamUntilNullLine(body, end, child->FLines);
        child->DecomposePartsBinary(child->FLines, body, end);
      } else {
        FPartBody.Add(BuildStringFromBuffer(start, end));
      }
      if (delimiter == nullptr) break;
      if (const char* after = MatchLastBoundary(delimiter, AEtx, FBoundary)) {
        ptr = after;
        break;
      }
    }
  }
  if (FPrimaryCode == MP_MESSAGE && CanSubPart()) {
    TMimePart* child = AddSubPart();
    std::string decoded;
    if (auto message = DecodeEmbeddedMessage(FEncodingCode, [ptr, AEtx] {
          return std::string_view(ptr, static_cast<size_t>(AEtx - ptr));
        })) {
      decoded = std::move(*message);
      ptr = decoded.data();
      AEtx = decoded.data() + decoded.size();
    }
    SkipNullLines(ptr, AEtx);
    CopyLinesFromStreamUntilNullLine(ptr, AEtx, child->FLines);
    child->DecomposePartsBinary(child->FLines, ptr, AEtx);
  } else {
    FPartBody.Add(BuildStringFromBuffer(ptr, AEtx));
    ScanAttachInside(FPartBody);
  }
  if (FPrimaryCode == MP_MULTIPART) {
    // The epilogue, as lines as well.
    while (ptr < AEtx) {
      const char* before = ptr;
      const char* lineStart = nullptr;
      size_t length = 0;
      SearchForLineBreak(ptr, AEtx, lineStart, length);
      SkipLineBreak(ptr, AEtx);
      if (ptr == before) ++ptr; // a 0 byte ends no line; step over it
      FPostPart.Add(std::string(lineStart, length));
    }
    ScanAttachInside(FPostPart);
  }
  FDecomposed.Valid = false;
}

std::string PartFileName(const TMimePart& Part) {
  if (!Part.FileName().empty()) return Part.FileName();
  // The part tree reads only the plain parameters; a name given only in the forms of RFC 2231
  // (filename*=UTF-8''..., filename*0*=...) is read here. The content type's name, the older
  // place of a file name than Content-Disposition (RFC 2183), counts only for the leaf types, as
  // in the part tree.
  auto firstNamed = [&Part](std::string_view Field, std::string_view Parameter) {
    for (const std::string& line : Part.Headers()) {
      if (!StartsText(Field, line)) continue;
      std::string name = GetParameterRfc2231(line, Parameter, UTF_8);
      if (!name.empty()) return name;
    }
    return std::string();
  };
  std::string name = firstNamed("CONTENT-DISPOSITION:", "filename");
  if (name.empty() && (Part.PrimaryCode() == MP_TEXT || Part.PrimaryCode() == MP_BINARY))
    name = firstNamed("CONTENT-TYPE:", "name");
  // The directory part goes after decoding, so that an encoded '/' (%2F) does not smuggle one in.
  const size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  return name;
}

std::string EmbeddedMessageBytes(const TMimePart& Part) {
  const TStringList& lines = Part.Lines();
  const int count = lines.Count();
  int index = ReadHeaderBlock(lines, nullptr);
  while (index < count && TrimRightOf(lines[index]).empty())
    ++index;
  size_t size = 0;
  for (int i = index; i < count; ++i)
    size += lines[i].size() + 2;
  std::string text;
  text.reserve(size);
  for (int i = index; i < count; ++i)
    text.append(lines[i]).append("\r\n");
  if (auto decoded =
          DecodeEmbeddedMessage(Part.EncodingCode(), [&text] { return std::string_view(text); }))
    return std::move(*decoded);
  return text;
}

void TMimePart::DecodePartHeader() {
  SetPrimary("text");
  FSecondary = "plain";
  FDescription.clear();
  SetCharset(FDefaultCharset);
  FFileName.clear();
  SetEncoding("8BIT");
  FDisposition.clear();
  FContentID.clear();
  std::string dispositionFileName;
  for (const std::string& line : std::as_const(FHeaders)) {
    if (line.empty()) continue;
    const std::string_view value = std::string_view(line).substr(line.find(':') + 1);
    if (StartsWithText(line, "CONTENT-TYPE:")) {
      const std::string upper = UpperCase(value);
      const std::string mediaType = Trim(SeparateLeft(Trim(upper), ";"));
      SetPrimary(Trim(SeparateLeft(mediaType, "/")));
      FSecondary = Trim(SeparateRight(mediaType, "/"));
      // "text" alone: SeparateRight gives the whole value back.
      if (mediaType.find('/') == std::string::npos && FSecondary == FPrimary) FSecondary.clear();
      switch (FPrimaryCode) {
      case MP_TEXT:
        SetCharset(UpperCase(GetParameter(line, "charset")));
        FFileName = GetParameter(line, "name");
        break;
      case MP_MULTIPART:
        FBoundary = GetParameter(line, "Boundary");
        break;
      case MP_BINARY:
        FFileName = GetParameter(line, "name");
        break;
      case MP_MESSAGE:
        break;
      }
    } else if (StartsWithText(line, "CONTENT-TRANSFER-ENCODING:")) {
      SetEncoding(Trim(UpperCase(value)));
    } else if (StartsWithText(line, "CONTENT-DESCRIPTION:")) {
      FDescription = Trim(value);
    } else if (StartsWithText(line, "CONTENT-DISPOSITION:")) {
      FDisposition = Trim(SeparateLeft(UpperCase(value), ";"));
      dispositionFileName = GetParameter(line, "FileName");
    } else if (StartsWithText(line, "CONTENT-ID:")) {
      FContentID = Trim(value);
    }
  }
  if (!dispositionFileName.empty()) FFileName = dispositionFileName;
  // RFC 2047 section 5 does not allow encoded words in parameters, but mailers write file
  // names that way; the directory part is removed after decoding, so that an encoded '/' does
  // not smuggle one in.
  FFileName = InlineDecode(FFileName, FTargetCharset);
  const size_t slash = FFileName.find_last_of("/\\");
  if (slash != std::string::npos) FFileName.erase(0, slash + 1);
  Touch();
}

void TMimePart::DecodePart() {
  FDecodedLines.Clear();
  std::string body;
  const TStringList& partBody = FPartBody;
  if (FBinaryDecomposer && partBody.Count() == 1) {
    const std::string& item = partBody[0];
    switch (FEncodingCode) {
    case ME_QUOTED_PRINTABLE:
      body = DecodeQuotedPrintable(item);
      break;
    case ME_BASE64:
      body = DecodeBase64(item);
      break;
    case ME_UU:
      body = DecodeUU(item);
      break;
    case ME_XX:
      body = DecodeXX(item);
      break;
    default:
      body = item;
    }
  } else {
    switch (FEncodingCode) {
    case ME_QUOTED_PRINTABLE:
      body = DecodeQuotedPrintableLines(partBody);
      break;
    case ME_BASE64:
      body = DecodeBase64Lines(partBody);
      break;
    case ME_UU:
    case ME_XX:
      for (const std::string& line : partBody)
        body += FEncodingCode == ME_UU ? DecodeUU(line) : DecodeXX(line);
      break;
    default:
      body = partBody.Text();
    }
  }
  if (FConvertCharset && FPrimaryCode == MP_TEXT) {
    if ((FForcedHTMLConvert || UpperCase(FSecondary) != "HTML" || !DeclaresContentType(body)) &&
        !CharsetConversionKeeps(body, FCharsetCode, FTargetCharset))
      body = CharsetConversion(body, FCharsetCode, FTargetCharset);
  }
  FDecodedLines.SetDataString(std::move(body));
}

void TMimePart::WalkPart() {
  if (!FOnWalkPart) return;
  FOnWalkPart(*this);
  // The count is read after the callback: a callback that decomposes this part walks on into
  // the children it made.
  const int count = GetSubPartCount();
  for (int i = 0; i < count; ++i) {
    TMimePart* child = GetSubPart(i);
    if (child == nullptr) break;
    child->FOnWalkPart = FOnWalkPart;
    child->WalkPart();
  }
}

} // namespace netloom
