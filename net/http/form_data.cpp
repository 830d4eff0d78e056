// RFC 7578 (multipart/form-data), RFC 2046 section 5.1 (the multipart syntax and its boundary).
#include "net/http/form_data.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace netloom {

namespace {

TBoundarySource& BoundarySource() {
  static TBoundarySource Source;
  return Source;
}

// 32 bits from the kernel's random source (getrandom(2)); 4 bytes never come back short once the
// pool is ready, and the call waits for that only at boot.
uint32_t SystemRandom() {
  uint32_t Value = 0;
  for (;;) {
    const ssize_t Count = ::getrandom(&Value, sizeof Value, 0);
    if (Count == static_cast<ssize_t>(sizeof Value)) return Value;
    if (Count < 0 && errno != EINTR)
      throw std::runtime_error(std::string("getrandom: ") + std::strerror(errno));
  }
}

// A delimiter may straddle two slices: this many bytes of the slice before are checked with the
// next one's start.
constexpr size_t kOverlap = kBoundaryLength + 1;

// Checks slices of one content in their order for "--" Boundary, a delimiter across two slices
// included, without holding more than the last kOverlap bytes of what it saw.
class TDelimiterScan {
public:
  explicit TDelimiterScan(std::string_view Boundary) : FBoundary(Boundary) {}
  // Takes the bytes before the next slice when the scan starts in the middle of a content.
  void Prime(std::string_view Before) { Keep(Before); }
  bool Holds(std::string_view Slice) {
    if (!FTail.empty()) {
      // The join: the kept tail with as much of the slice as a delimiter can reach into.
      std::string Join = FTail;
      Join.append(Slice.substr(0, kOverlap));
      if (DelimiterIn(Join, FBoundary)) return true;
    }
    if (DelimiterIn(Slice, FBoundary)) return true;
    Keep(Slice);
    return false;
  }

private:
  void Keep(std::string_view Bytes) {
    if (Bytes.size() >= kOverlap) {
      FTail.assign(Bytes.substr(Bytes.size() - kOverlap));
    } else {
      FTail.append(Bytes);
      if (FTail.size() > kOverlap) FTail.erase(0, FTail.size() - kOverlap);
    }
  }
  std::string_view FBoundary;
  std::string FTail;
};

} // namespace

void SetBoundarySource(TBoundarySource Source) {
  BoundarySource() = std::move(Source);
}

std::string DrawBoundary() {
  const uint32_t Random = BoundarySource() ? BoundarySource()() : SystemRandom();
  // A number 0..2147483646, so that the first digit stays 0..7 as it always was.
  const unsigned Number = static_cast<unsigned>(Random % 2147483647u);
  char Text[32];
  std::snprintf(Text, sizeof Text, "%08X_Netloom_boundary", Number);
  return Text;
}

bool DelimiterIn(std::string_view Content, std::string_view Boundary) {
  char Delimiter[2 + 64] = {'-', '-'};
  if (Boundary.size() > sizeof Delimiter - 2) {
    const std::string Long = "--" + std::string(Boundary);
    return Content.find(Long) != std::string_view::npos;
  }
  std::memcpy(Delimiter + 2, Boundary.data(), Boundary.size());
  // memmem rather than string_view::find: the latter stops at every '-' (one byte in 256 of a
  // binary file) to compare, memmem skips along on a table of byte pairs, several times faster.
  return ::memmem(Content.data(), Content.size(), Delimiter, Boundary.size() + 2) != nullptr;
}

std::string EscapeFormName(std::string_view Name) {
  std::string Escaped;
  Escaped.reserve(Name.size());
  for (char C : Name) {
    switch (C) {
    case '"':
      Escaped += "%22";
      break;
    case '\r':
      Escaped += "%0D";
      break;
    case '\n':
      Escaped += "%0A";
      break;
    case '\0':
      Escaped += "%00";
      break;
    default:
      Escaped += C;
    }
  }
  return Escaped;
}

std::string QuotedFormName(std::string_view Name) {
  return '"' + EscapeFormName(Name) + '"';
}

// --- the parts -----------------------------------------------------------------------------------

TFormData::~TFormData() {
  CloseFiles();
}

void TFormData::CloseFiles() {
  for (TPiece& Piece : FPieces)
    if (Piece.Fd >= 0) {
      ::close(Piece.Fd);
      Piece.Fd = -1;
    }
}

void TFormData::AddText(std::string Text) {
  // Adjacent texts are one piece: fewer pieces for Read to walk.
  if (!FPieces.empty() && FPieces.back().Kind == TKind::Text)
    FPieces.back().Text += Text;
  else
    FPieces.emplace_back(TKind::Text, std::move(Text));
  FBoundary.clear();
  FEmptied = false;
}

void TFormData::AddDelimiter() {
  AddText("--");
  FPieces.emplace_back(TKind::Boundary);
}

void TFormData::AddHead(std::string_view Head) {
  AddDelimiter();
  std::string Text = "\r\n";
  Text.append(Head).append("\r\n\r\n");
  AddText(std::move(Text));
}

void TFormData::AddPart(std::string_view Head, std::string Content) {
  AddHead(Head);
  // The content is a piece of its own, checked for the boundary apart from the heads.
  FPieces.emplace_back(TKind::Text, std::move(Content));
  FPieces.emplace_back(TKind::Text, "\r\n");
}

void TFormData::AddFilePart(std::string_view Head, const std::string& Path) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  const int Fd = ::open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (Fd < 0) throw EFileError(Path, "open", errno);
  struct stat Status {};
  int Refused = 0;
  if (::fstat(Fd, &Status) != 0)
    Refused = errno;
  else if (S_ISDIR(Status.st_mode))
    Refused = EISDIR;
  else if (!S_ISREG(Status.st_mode))
    Refused = EINVAL;
  if (Refused != 0) {
    ::close(Fd);
    throw EFileError(Path, "open", Refused);
  }
  // The file is read from start to end, twice: the kernel may read ahead far.
  ::posix_fadvise(Fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  AddHead(Head);
  TPiece Piece(TKind::File);
  Piece.Path = Path;
  Piece.Fd = Fd;
  Piece.Size = Status.st_size;
  FPieces.push_back(std::move(Piece));
  AddText("\r\n");
}

void TFormData::AddStreamPart(std::string_view Head, TStream& Content) {
  AddHead(Head);
  TPiece Piece(TKind::Stream);
  Piece.Stream = &Content;
  Piece.Size = Content.Size();
  FPieces.push_back(std::move(Piece));
  AddText("\r\n");
}

void TFormData::SetEpilogue(std::string Text) {
  FEpilogue = std::move(Text);
  FBoundary.clear();
}

// --- the boundary --------------------------------------------------------------------------------

int64_t TFormData::ReadContent(TPiece& Piece, int64_t Offset, char* Into, int64_t Count) {
  if (Piece.Kind == TKind::Stream) {
    Piece.Stream->SetPosition(Offset);
    return Piece.Stream->Read(Into, Count);
  }
  int64_t Done = 0;
  while (Done < Count) {
    const ssize_t Got = ::pread(Piece.Fd, Into + Done, static_cast<size_t>(Count - Done),
                                static_cast<off_t>(Offset + Done));
    if (Got < 0 && errno == EINTR) continue;
    if (Got < 0) throw EFileError(Piece.Path, "read", errno);
    if (Got == 0) break;
    Done += Got;
  }
  return Done;
}

bool TFormData::ContentHolds(TPiece& Piece, const std::string& Boundary) {
  TDelimiterScan Scan(Boundary);
  std::string Slice(static_cast<size_t>(kFormSlice), '\0');
  int64_t Offset = 0;
  bool Holds = false;
  for (;;) {
    const int64_t Got = ReadContent(Piece, Offset, Slice.data(), kFormSlice);
    if (Got <= 0) break;
    Holds = Holds || Scan.Holds(std::string_view(Slice.data(), static_cast<size_t>(Got)));
    Offset += Got;
  }
  // The size the part is sent with is what was read now, to the end.
  Piece.Size = Offset;
  return Holds;
}

const std::string& TFormData::ChooseBoundary() {
  if (!FBoundary.empty()) return FBoundary;
  FEmptied = false;
  while (FDraws < kBoundaryDraws) {
    ++FDraws;
    std::string Boundary = DrawBoundary();
    bool Holds = false;
    // Every content is read whole even after a hit: the sizes come from this pass.
    for (TPiece& Piece : FPieces) {
      if (Piece.Kind == TKind::File) {
        struct stat Status {};
        if (::fstat(Piece.Fd, &Status) != 0) throw EFileError(Piece.Path, "read", errno);
        Piece.Checked = Status.st_size <= kCheckedBeforeSending;
        if (Piece.Checked)
          Holds = ContentHolds(Piece, Boundary) || Holds;
        else
          Piece.Size = Status.st_size;
      } else if (Piece.Kind == TKind::Stream) {
        Piece.Checked = true;
        Holds = ContentHolds(Piece, Boundary) || Holds;
      } else if (Piece.Kind == TKind::Text && !Holds) {
        Holds = DelimiterIn(Piece.Text, Boundary);
      }
    }
    if (!Holds) {
      FBoundary = std::move(Boundary);
      Layout();
      return FBoundary;
    }
  }
  throw EBoundaryError("no multipart boundary found that the content does not hold (" +
                       std::to_string(kBoundaryDraws) + " drawn)");
}

void TFormData::Layout() {
  FSize = 0;
  for (TPiece& Piece : FPieces) {
    Piece.Start = FSize;
    FSize += SizeOf(Piece);
  }
  // The closing delimiter.
  FClosingStart = FSize;
  FSize += static_cast<int64_t>(2 + FBoundary.size() + 2 + FEpilogue.size());
  FPosition = std::min(FPosition, FSize);
  FPiece = 0;
}

void TFormData::Redraw() {
  FBoundary.clear();
  FBoundaryHit = false;
  FPosition = 0;
  ChooseBoundary();
}

std::string TFormData::MimeType() {
  return "multipart/form-data; boundary=" + ChooseBoundary();
}

// --- the stream ----------------------------------------------------------------------------------

void TFormData::ReadCheckedContent(TPiece& Piece, int64_t Offset, char* Into, int64_t Count) {
  const std::string What = Piece.Kind == TKind::File ? Piece.Path : std::string("a stream");
  const int64_t Got = ReadContent(Piece, Offset, Into, Count);
  if (Got != Count)
    throw EFormDataChanged(What + " changed while it was sent: it ended " +
                           std::to_string(Piece.Size - Offset - std::max<int64_t>(Got, 0)) +
                           " bytes before the size it had when the body was laid out");
  if (Offset + Count == Piece.Size) {
    // Content-Length went out with the size the check saw: a file that grew since would be sent
    // cut short, as if whole.
    char More = 0;
    if (ReadContent(Piece, Offset + Count, &More, 1) != 0)
      throw EFormDataChanged(What + " changed while it was sent: it grew past the size it had " +
                             "when the body was laid out");
  }
  TDelimiterScan Scan(FBoundary);
  if (Offset > 0) {
    char Before[kOverlap];
    const int64_t From = std::max<int64_t>(0, Offset - static_cast<int64_t>(kOverlap));
    const int64_t Primed = ReadContent(Piece, From, Before, Offset - From);
    Scan.Prime(std::string_view(Before, static_cast<size_t>(std::max<int64_t>(Primed, 0))));
  }
  if (Scan.Holds(std::string_view(Into, static_cast<size_t>(Count)))) {
    if (Piece.Checked)
      throw EFormDataChanged(What + " changed while it was sent: it now holds the boundary");
    FBoundaryHit = true;
    throw EBoundaryInContent(What + " holds the boundary drawn for it; another is drawn");
  }
}

int64_t TFormData::SizeOf(const TPiece& Piece) const {
  switch (Piece.Kind) {
  case TKind::Text:
    return static_cast<int64_t>(Piece.Text.size());
  case TKind::Boundary:
    return static_cast<int64_t>(FBoundary.size());
  case TKind::File:
  case TKind::Stream:
    break;
  }
  return Piece.Size;
}

int64_t TFormData::Read(void* Buffer, int64_t Count) {
  if (FEmptied) return 0;
  ChooseBoundary();
  char* Into = static_cast<char*>(Buffer);
  int64_t Done = 0;
  while (Done < Count && FPosition < FSize) {
    if (FPosition >= FClosingStart) {
      const std::string Closing = "--" + FBoundary + "--" + FEpilogue;
      const int64_t From = FPosition - FClosingStart;
      const int64_t Take = std::min(Count - Done, static_cast<int64_t>(Closing.size()) - From);
      std::memcpy(Into + Done, Closing.data() + From, static_cast<size_t>(Take));
      Done += Take;
      FPosition += Take;
      break;
    }
    // Sequential reads go on in the piece the last one ended in.
    if (FPiece >= FPieces.size() || FPieces[FPiece].Start > FPosition) FPiece = 0;
    while (FPiece + 1 < FPieces.size() && FPieces[FPiece + 1].Start <= FPosition)
      ++FPiece;
    TPiece& Piece = FPieces[FPiece];
    const int64_t Offset = FPosition - Piece.Start;
    const int64_t Take = std::min(Count - Done, SizeOf(Piece) - Offset);
    if (Piece.Kind == TKind::Text)
      std::memcpy(Into + Done, Piece.Text.data() + Offset, static_cast<size_t>(Take));
    else if (Piece.Kind == TKind::Boundary)
      std::memcpy(Into + Done, FBoundary.data() + Offset, static_cast<size_t>(Take));
    else
      ReadCheckedContent(Piece, Offset, Into + Done, Take);
    Done += Take;
    FPosition += Take;
  }
  return Done;
}

int64_t TFormData::Write(const void*, int64_t) {
  return 0;
}

int64_t TFormData::Seek(int64_t Offset, TSeekOrigin Origin) {
  if (FEmptied) return 0;
  ChooseBoundary();
  const int64_t Base = Origin == soBeginning ? 0 : Origin == soCurrent ? FPosition : FSize;
  FPosition = std::clamp<int64_t>(Base + Offset, 0, FSize);
  return FPosition;
}

int64_t TFormData::Size() {
  if (FEmptied) return 0;
  ChooseBoundary();
  return FSize;
}

void TFormData::SetSize(int64_t NewSize) {
  if (NewSize != 0) throw EFileError("form data", "resize", EINVAL);
  CloseFiles();
  FPieces.clear();
  FBoundary.clear();
  FEmptied = true;
  FDraws = 0;
  FBoundaryHit = false;
  FSize = 0;
  FPosition = 0;
  FPiece = 0;
}

std::string TFormData::ReadAll() {
  for (;;) {
    try {
      std::string Body(static_cast<size_t>(Size()), '\0');
      SetPosition(0);
      Body.resize(static_cast<size_t>(Read(Body.data(), static_cast<int64_t>(Body.size()))));
      return Body;
    } catch (const EBoundaryInContent&) {
      Redraw();
    }
  }
}

} // namespace netloom
