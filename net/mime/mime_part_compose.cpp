// The writing side of TMimePart: transfer encoding of the decoded content (RFC 2045 sections 6.7
// and 6.8), the content header lines (RFC 2045 section 5, RFC 2183, RFC 2231), the raw lines of a
// whole part tree with its boundaries (RFC 2046 section 5.1), the media type of a file name and
// the boundary generator.
//
// Everything here is linear in the size of the content: Base64 lines are cut from the content
// without copying it, long lines are folded over views, and composing a tree stores each body
// line once, in the lines of the part composed, which the bodies and the children's lines then
// share.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "net/base/date_time.h"
#include "net/base/text_util.h"
#include "net/codec/transfer_codec.h"
#include "net/mime/mime_part.h"

namespace netloom {

namespace {

constexpr size_t NotFound = std::string_view::npos;

// RFC 2045 section 6.8: 54 bytes give one full Base64 line of 72 characters.
constexpr size_t Base64LineBytes = 54;

// The shortest quoted-printable line limit that holds one escape ("=XX") whole. Below it a cut
// would split an escape, or (at 0 and below) take nothing and never end.
constexpr int MinQuotedPrintableLineLength = 3;

// RFC 2231 section 7: an extended value escapes, besides what a URL may not hold raw, the
// tspecials of RFC 2045 section 5.1, '*' and '\''. Left raw, a ';' would end the parameter and a
// '(' would open a comment, and the file name would be read short.
const TSpecials& ExtendedValueSpecials() {
  static const TSpecials Specials =
      URLSpecialChar + TSpecials{'(', ')', ',', '/', ':', ';', '=', '?', '@', '*', '\''};
  return Specials;
}

// Calls Emit with each line of Text split at CR LF, LF or CR, as TStringList::SetText splits: a
// line end at the very end starts no further line.
template <typename TEmit>
void ForEachLine(std::string_view Text, TEmit&& Emit) {
  size_t Start = 0;
  while (Start < Text.size()) {
    const size_t End = Text.find_first_of("\r\n", Start);
    if (End == NotFound) {
      Emit(Text.substr(Start));
      return;
    }
    Emit(Text.substr(Start, End - Start));
    Start = End + 1;
    if (Text[End] == '\r' && Start < Text.size() && Text[Start] == '\n') ++Start;
  }
}

// One line of content, quoted-printable encoded and cut into lines of at most the limit plus a
// trailing '=' (a soft line break, RFC 2045 section 6.7 rule 5). A cut goes before the last '='
// or blank within the limit, so an escape that starts within the limit is never split and a
// continuation line may start with a blank; without either, or when that would leave the piece
// empty, the cut is at the limit. An empty line stays one empty line.
void AddQuotedPrintable(std::string_view Line, int MaxLineLength, TStringList& Body) {
  std::string Encoded = EncodeQuotedPrintable(Line);
  // RFC 2045 section 6.7 rule 3: a blank at the end of an encoded line may be dropped in
  // transport, so it is written as an escape (a tab is escaped already).
  if (!Encoded.empty() && Encoded.back() == ' ') {
    Encoded.pop_back();
    Encoded += "=20";
  }
  const size_t Limit = static_cast<size_t>(std::max(MaxLineLength, MinQuotedPrintableLineLength));
  if (Encoded.size() < Limit) {
    Body.Add(std::move(Encoded));
    return;
  }
  std::string_view Rest = Encoded;
  while (!Rest.empty()) {
    size_t Cut = Rest.size();
    if (Rest.size() >= Limit) {
      const std::string_view Window = Rest.substr(0, Limit);
      const size_t Escape = Window.rfind('=');
      const size_t Blank = Window.rfind(' ');
      size_t Last = 0;
      if (Escape != NotFound) Last = Escape;
      if (Blank != NotFound) Last = std::max(Last, Blank);
      Cut = Last == 0 ? Limit : Last;
    }
    std::string Piece(Rest.substr(0, Cut));
    Rest.remove_prefix(Cut);
    if (!Rest.empty()) Piece += '=';
    Body.Add(std::move(Piece));
  }
}

// One header line folded at MaxLineLength (RFC 5322 section 2.2.3): a cut goes after the last
// "; " within the limit, else after the last ", ", else before the last blank, so that every
// continuation line starts with a blank. When the limit holds none of them past the first
// character, the cut is at the first blank after it, and a line without any stays whole.
// Every cut takes at least one byte, so folding ends for any limit, 0 and below included.
void AddFoldedHeader(std::string_view Header, int MaxLineLength, TStringList& Lines) {
  const size_t Limit = static_cast<size_t>(std::max(MaxLineLength, 0));
  while (!Header.empty()) {
    size_t Cut = Header.size();
    if (Header.size() >= Limit) {
      const std::string_view Window = Header.substr(0, Limit);
      const size_t Semicolon = Window.rfind("; ");
      const size_t Blank = Window.rfind(' ');
      const size_t Comma = Window.rfind(", ");
      auto AtFront = [](size_t Pos) { return Pos == NotFound || Pos == 0; };
      if (AtFront(Semicolon) && AtFront(Blank) && AtFront(Comma)) {
        const size_t Next = Header.find(' ', 1);
        Cut = Next == NotFound ? Header.size() : Next;
      } else if (Semicolon != NotFound) {
        Cut = Semicolon + 1;
      } else if (Comma != NotFound) {
        Cut = Comma + 1;
      } else {
        Cut = Blank;
      }
    }
    Lines.Add(std::string(Header.substr(0, Cut)));
    Header.remove_prefix(Cut);
  }
}

// The transfer encoding names written in Content-Transfer-Encoding. UU and XX are never
// produced (EncodePart writes Base64 instead), so their parts are announced as Base64 whichever
// of EncodePart and EncodePartHeader runs first.
std::string_view TransferEncodingName(TMimeEncoding Encoding) {
  switch (Encoding) {
  case ME_7BIT:
    return "7bit";
  case ME_8BIT:
    return "8bit";
  case ME_QUOTED_PRINTABLE:
    return "Quoted-printable";
  case ME_BASE64:
  case ME_UU:
  case ME_XX:
    return "Base64";
  }
  return "7bit";
}

// Text in 16- or 32-bit code units holds CR and LF bytes that are not line ends (RFC 2781
// section 3): split into lines it would come back changed, so only Base64 carries it.
const TMimeSetChar WideUnitCharsets{UCS_2,  UCS_2LE,  UCS_4,  UCS_4LE,
                                    UTF_16, UTF_16LE, UTF_32, UTF_32LE};

std::string_view DefaultPrimary(TMimePrimary Primary) {
  switch (Primary) {
  case MP_TEXT:
    return "text";
  case MP_MULTIPART:
    return "multipart";
  case MP_MESSAGE:
    return "message";
  case MP_BINARY:
    return "application";
  }
  return "application";
}

std::string_view DefaultSecondary(TMimePrimary Primary) {
  switch (Primary) {
  case MP_TEXT:
    return "plain";
  case MP_MULTIPART:
    return "mixed";
  case MP_MESSAGE:
    return "rfc822";
  case MP_BINARY:
    return "octet-stream";
  }
  return "octet-stream";
}

struct TMimeTypeRow {
  std::string_view Extension, Primary, Secondary;
};

// Searched in this order; the subtypes keep the case in which they have always been written.
constexpr TMimeTypeRow MimeTypes[] = {
    {"AU", "audio", "basic"},
    {"AVI", "video", "x-msvideo"},
    {"BMP", "image", "BMP"},
    {"DOC", "application", "MSWord"},
    {"EPS", "application", "Postscript"},
    {"GIF", "image", "GIF"},
    {"JPEG", "image", "JPEG"},
    {"JPG", "image", "JPEG"},
    {"MID", "audio", "midi"},
    {"MOV", "video", "quicktime"},
    {"MPEG", "video", "MPEG"},
    {"MPG", "video", "MPEG"},
    {"MP2", "audio", "mpeg"},
    {"MP3", "audio", "mpeg"},
    {"PDF", "application", "PDF"},
    {"PNG", "image", "PNG"},
    {"PS", "application", "Postscript"},
    {"QT", "video", "quicktime"},
    {"RA", "audio", "x-realaudio"},
    {"RTF", "application", "RTF"},
    {"SND", "audio", "basic"},
    {"TIF", "image", "TIFF"},
    {"TIFF", "image", "TIFF"},
    {"WAV", "audio", "x-wav"},
    {"WPD", "application", "Wordperfect5.1"},
    {"ZIP", "application", "ZIP"},
};

// ExtFromMimeType gives the extensions as file name pieces: letters and digits only.
constexpr bool SafeExtensions() {
  for (const TMimeTypeRow& Row : MimeTypes) {
    if (Row.Extension.empty()) return false;
    for (char C : Row.Extension)
      if (!((C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9'))) return false;
  }
  return true;
}
static_assert(SafeExtensions(), "an extension of the media type table is not [A-Z0-9]+");

// The extension of the last path component with its dot ("" when it has none); both '/' and
// '\' separate components, as file names from other systems arrive with either.
std::string_view FileExtension(std::string_view Name) {
  const size_t Separator = Name.find_last_of("/\\");
  if (Separator != NotFound) Name.remove_prefix(Separator + 1);
  const size_t Dot = Name.rfind('.');
  return Dot == NotFound ? std::string_view() : Name.substr(Dot);
}

std::mt19937& BoundaryGenerator() {
  thread_local std::mt19937 Generator = [] {
    std::random_device Device;
    const auto Now = std::chrono::steady_clock::now().time_since_epoch().count();
    std::seed_seq Seed{Device(), Device(), static_cast<uint32_t>(Now),
                       static_cast<uint32_t>(static_cast<uint64_t>(Now) >> 32)};
    return std::mt19937(Seed);
  }();
  return Generator;
}

// Writes the raw lines of a part tree into one list, the Lines of the part ComposeParts was
// called on. Each line is stored once: the body lines are moved into that list, and afterwards
// every moved PartBody and every descendant's Lines become ranges of it (TStringList ranges
// share their storage until one side changes). Copying the lines level by level instead would
// copy a large attachment once per level of the tree.
class TComposer {
public:
  explicit TComposer(TStringList& Out) : FOut(Out) {}
  TComposer(const TComposer&) = delete;
  TComposer& operator=(const TComposer&) = delete;
  // Also when an exception ends the composition: the bodies moved so far get their lines back
  // as ranges of the list, which holds them whole.
  ~TComposer() {
    for (const TRange& Range : FBodies)
      Range.List->AssignRange(FOut, Range.First, Range.Count);
  }

  void Write(TMimePart& Part) {
    const TMimePart& View = Part;
    for (const std::string& Header : View.Headers())
      AddFoldedHeader(Header, View.MaxLineLength(), FOut);
    FOut.Add(std::string());

    if (View.PrimaryCode() == MP_MULTIPART) {
      // RFC 2046 section 5.1.1: preamble, each body part after a delimiter line, the closing
      // delimiter, epilogue.
      CopyLines(View.PrePart());
      const std::string Delimiter = "--" + View.Boundary();
      for (int Index = 0; Index < View.GetSubPartCount(); ++Index) {
        FOut.Add(Delimiter);
        WriteChild(*View.GetSubPart(Index));
      }
      FOut.Add(Delimiter + "--");
      CopyLines(View.PostPart());
    } else if (View.PrimaryCode() == MP_MESSAGE && View.GetSubPartCount() > 0) {
      // The embedded message is the first child; the part's own body is not written beside it.
      WriteChild(*View.GetSubPart(0));
      return;
    }
    // A message part without a child (built from DecodedLines, or kept whole at the depth
    // limit) writes its body here rather than losing it.
    MoveLines(Part.PartBody());
  }

  // Points the descendants' Lines at their ranges of the finished list.
  void Finish() {
    for (const TRange& Range : FChildren)
      Range.List->AssignRange(FOut, Range.First, Range.Count);
  }

private:
  struct TRange {
    TStringList* List;
    int First, Count;
  };

  void WriteChild(TMimePart& Child) {
    const int First = FOut.Count();
    Write(Child);
    FChildren.push_back({&Child.Lines(), First, FOut.Count() - First});
  }

  void CopyLines(const TStringList& Lines) {
    for (const std::string& Line : Lines)
      FOut.Add(Line);
  }

  // Appends the lines of Body to the list by moving them. A body longer than all that is
  // written so far lends its storage instead: those lines go after it there and are rotated to
  // the front, so a large attachment is not moved line by line into a list that keeps growing
  // around it. Either way every line is moved a bounded number of times.
  //
  // The room is made first, with empty lines, and the lines are then swapped into it: growing a
  // list may fail, swapping cannot, so a failure leaves both lists as they were.
  void MoveLines(TStringList& Body) {
    const int Count = Body.Count();
    if (Count == 0) return;
    if (FBodies.size() == FBodies.capacity())
      FBodies.reserve(std::max<size_t>(8, 2 * FBodies.size()));
    const int First = FOut.Count();
    if (Count > First) {
      TStringList Joined = std::move(Body);
      try {
        AddEmptyLines(Joined, First);
      } catch (...) {
        Body = std::move(Joined);
        throw;
      }
      std::string* Lines = Joined.begin();
      std::swap_ranges(FOut.begin(), FOut.begin() + First, Lines + Count);
      std::rotate(Lines, Lines + Count, Lines + Count + First);
      const bool CaseSensitive = FOut.CaseSensitive();
      FOut = std::move(Joined);
      FOut.SetCaseSensitive(CaseSensitive);
    } else {
      // Makes Body's lines its own (a copy when they are shared) before anything is moved.
      std::string* Lines = Body.begin();
      AddEmptyLines(FOut, Count);
      std::swap_ranges(Lines, Lines + Count, FOut.begin() + First);
    }
    FBodies.push_back({&Body, First, Count});
  }

  // Count empty lines at the end of List, or none when that fails.
  static void AddEmptyLines(TStringList& List, int Count) {
    const int Before = List.Count();
    try {
      for (int Index = 0; Index < Count; ++Index)
        List.Add(std::string());
    } catch (...) {
      while (List.Count() > Before)
        List.Delete(List.Count() - 1);
      throw;
    }
  }

  TStringList& FOut;
  std::vector<TRange> FChildren;
  std::vector<TRange> FBodies;
};

} // namespace

void TMimePart::EncodePart() {
  if (FEncodingCode == ME_UU || FEncodingCode == ME_XX) SetEncoding("base64");
  if (FPrimaryCode == MP_TEXT && FEncodingCode != ME_BASE64 &&
      WideUnitCharsets.Contains(FCharsetCode))
    SetEncoding("base64");
  FPartBody.Clear();
  FDecodedLines.SetPosition(0);
  const std::string& Decoded = FDecodedLines.DataString();

  if (FPrimaryCode == MP_MULTIPART || FPrimaryCode == MP_MESSAGE) {
    FPartBody.SetText(Decoded);
    return;
  }

  // The content is read in place; only a text that is converted gets a copy of its own.
  std::string Converted;
  std::string_view Content = Decoded;
  if (FConvertCharset && FPrimaryCode == MP_TEXT && FEncodingCode != ME_7BIT) {
    Converted = GetBOM(FCharsetCode);
    Converted += CharsetConversion(Decoded, FTargetCharset, FCharsetCode);
    Content = Converted;
  }

  if (FEncodingCode == ME_BASE64) {
    for (size_t Pos = 0; Pos < Content.size(); Pos += Base64LineBytes)
      FPartBody.Add(EncodeBase64(Content.substr(Pos, Base64LineBytes)));
    return;
  }

  auto AddLine = [this](std::string_view Line) {
    if (FEncodingCode == ME_QUOTED_PRINTABLE)
      AddQuotedPrintable(Line, FMaxLineLength, FPartBody);
    else
      FPartBody.Add(std::string(Line));
  };
  if (FPrimaryCode == MP_BINARY) {
    // Binary content has no lines: it is one line, whose CR and LF bytes quoted-printable
    // escapes.
    AddLine(Content);
    // A closing soft line break, so that the decoded bytes end without a line break.
    if (FEncodingCode == ME_QUOTED_PRINTABLE) FPartBody[FPartBody.Count() - 1] += '=';
  } else {
    ForEachLine(Content, AddLine);
  }
}

void TMimePart::EncodePartHeader() {
  FHeaders.Clear();
  if (FSecondary.empty()) SetSecondary(std::string(DefaultSecondary(FPrimaryCode)));
  // A header "/plain" would be read back as a binary part of no type.
  if (FPrimary.empty()) {
    const TMimePrimary Code = FPrimaryCode;
    SetPrimary(std::string(DefaultPrimary(Code)));
  }
  // RFC 2046 section 5.1.1: the boundary parameter is required and at least one character long;
  // with an empty one every body line starting with "--" would end a part.
  if (FPrimaryCode == MP_MULTIPART && FBoundary.empty()) SetBoundary(GenerateBoundary());

  std::string Type = "Content-type: " + FPrimary + '/' + FSecondary;
  if (FPrimaryCode == MP_TEXT) {
    Type += "; charset=";
    Type += GetIDFromCP(FCharsetCode);
  } else if (FPrimaryCode == MP_MULTIPART) {
    Type += "; boundary=\"" + FBoundary + '"';
  }
  if (!FFileName.empty()) Type += "; name=" + QuoteStr(FFileName, '"');
  FHeaders.Add(std::move(Type));

  // Multipart and message entities are never transfer encoded themselves (RFC 2045 section 6.4).
  if (FPrimaryCode == MP_TEXT || FPrimaryCode == MP_BINARY) {
    const bool wide = FPrimaryCode == MP_TEXT && WideUnitCharsets.Contains(FCharsetCode);
    FHeaders.Add("Content-Transfer-Encoding: " +
                 std::string(TransferEncodingName(wide ? ME_BASE64 : FEncodingCode)));
  }

  if (!FContentID.empty()) {
    // RFC 2045 section 7: the id is written in angle brackets. A decoded part keeps the brackets
    // it was read with; they are not doubled.
    std::string_view Id = FContentID;
    if (Id.size() >= 2 && Id.front() == '<' && Id.back() == '>') Id = Id.substr(1, Id.size() - 2);
    FHeaders.Add("Content-ID: <" + std::string(Id) + '>');
  }

  if (!FDisposition.empty()) {
    std::string Disposition = "Content-Disposition: " + LowerCase(FDisposition);
    if (!FFileName.empty()) {
      // RFC 2183 section 2.3 in a quoted string, and RFC 2231 section 4 in UTF-8 for readers
      // that take the extended form.
      Disposition += "; FileName=" + QuoteStr(FFileName, '"');
      Disposition +=
          "; FileName*= UTF-8''" + EncodeTriplet(FFileName, '%', ExtendedValueSpecials());
    }
    FHeaders.Add(std::move(Disposition));
  }

  if (!FDescription.empty()) FHeaders.Add("Content-Description: " + FDescription);
}

void TMimePart::ComposeParts() {
  FLines.Clear();
  TComposer Composer(FLines);
  Composer.Write(*this);
  Composer.Finish();
}

void TMimePart::MimeTypeFromExt(const std::string& Value) {
  const std::string Type = netloom::MimeTypeFromExt(Value);
  const size_t Slash = Type.find('/');
  SetPrimary(Type.substr(0, Slash));
  SetSecondary(Type.substr(Slash + 1));
}

std::string MimeTypeFromExt(std::string_view FileName) {
  std::string Extension = UpperCase(FileExtension(FileName));
  if (Extension.empty()) Extension = UpperCase(FileName);
  const size_t Dot = Extension.find('.');
  if (Dot != NotFound) Extension.erase(0, Dot + 1);
  for (const TMimeTypeRow& Row : MimeTypes) {
    if (Row.Extension == Extension) {
      return std::string(Row.Primary) + '/' + std::string(Row.Secondary);
    }
  }
  return "application/octet-stream";
}

std::string ExtFromMimeType(std::string_view MediaType) {
  // RFC 2045 section 5.1: the parameters follow the type after ';', and the names of type and
  // subtype are compared without regard to case.
  const std::string_view Type = MediaType.substr(0, MediaType.find(';'));
  const size_t Slash = Type.find('/');
  if (Slash != NotFound) {
    const std::string Primary = Trim(Type.substr(0, Slash));
    const std::string Secondary = Trim(Type.substr(Slash + 1));
    for (const TMimeTypeRow& Row : MimeTypes)
      if (SameText(Row.Primary, Primary) && SameText(Row.Secondary, Secondary))
        return LowerCase(Row.Extension);
  }
  return "bin";
}

std::string GenerateBoundary() {
  // The tick is taken after it has moved, so two calls in a row never share it.
  const uint32_t First = GetTick();
  uint32_t Tick = First;
  while (TickDelta(First, Tick) == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Tick = GetTick();
  }
  std::uniform_int_distribution<uint32_t> Draw(0, 2147483646);
  const uint32_t Random = Draw(BoundaryGenerator());
  char Text[40];
  std::snprintf(Text, sizeof Text, "%08X_%08X_Netloom_boundary", static_cast<unsigned>(Tick),
                static_cast<unsigned>(Random));
  return Text;
}

} // namespace netloom
