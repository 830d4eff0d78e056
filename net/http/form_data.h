// TFormData: a multipart/form-data body (RFC 7578, RFC 2046 section 5.1) as a stream that the
// HTTP client sends as its InputStream. Parts hold text, the content of a regular file or a
// caller's stream; a file or stream is read while the body is sent, never held whole, so memory
// stays the same whatever its size. The boundary is drawn from the kernel's random source and
// checked against every content before a byte is sent; while the body is sent each slice of a
// file or stream is checked again, so that a file changed after the check cannot put a
// delimiter on the wire.
//
// Also the pieces a form's author needs around it: the name escaping browsers use and the
// boundary's drawing and check.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "net/base/stream.h"

namespace netloom {

// Where a boundary's random bits come from: the kernel's random source (getrandom(2)) unless a
// source is set here. A test sets one to choose the boundaries drawn; an empty one restores the
// kernel's.
using TBoundarySource = std::function<uint32_t()>;
void SetBoundarySource(TBoundarySource Source);

// One boundary from fresh random bits: 8 upper-case hexadecimal digits of a number
// 0..2147483646, then "_Netloom_boundary". Every run draws different ones, so no file can be
// prepared to hold the boundaries a run will use.
std::string DrawBoundary();
// The length of every boundary DrawBoundary gives, so that a body's length is known before its
// boundary is chosen.
constexpr size_t kBoundaryLength = 25;
// How many boundaries are drawn before content that holds each is given up on.
constexpr int kBoundaryDraws = 16;

// Thrown when kBoundaryDraws boundaries were drawn and the content held each. 31 random bits each
// time: content that holds every draw was not made by chance, and a source that keeps repeating
// itself is broken; either way the search stops instead of scanning forever.
struct EBoundaryError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Thrown while a body is sent when a file or stream part no longer holds what was checked: its
// size changed, or it now holds the boundary's delimiter. What went out before is a truncated
// body; the client fails the call.
struct EFormDataChanged : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Thrown by Read when a file part too large to be checked before sending (kCheckedBeforeSending)
// holds the boundary after all: the slice that holds it is not handed out. The caller draws
// another boundary (TFormData::Redraw) and sends the whole body again.
struct EBoundaryInContent : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Whether "--" Boundary occurs in Content (RFC 2046 section 5.1.1: the boundary delimiter must
// not appear inside the encapsulated material).
bool DelimiterIn(std::string_view Content, std::string_view Boundary);

// A name for a Content-Disposition parameter, written as browsers write form-data names (WHATWG
// HTML, the multipart/form-data encoding algorithm): '"' as %22, CR as %0D, LF as %0A and a 0 byte
// as %00, so that no name can end its quoted string or the header line early. Nothing else is
// changed.
std::string EscapeFormName(std::string_view Name);
// EscapeFormName in double quotes, ready for name= or filename=.
std::string QuotedFormName(std::string_view Name);

// Files up to this size are checked for the boundary before anything is sent; a larger one in
// the one pass that sends it, slice by slice, so that its bytes are read once and not twice.
// The boundary holds 31 random bits from the kernel, so no file can be prepared to hold it;
// should one hold it by chance, the request is cut off before that slice and sent again with
// another boundary.
constexpr int64_t kCheckedBeforeSending = 16 << 20;

// Slices in which files and streams are read, checked and handed to the client: small enough to
// stay in the processor's cache between the read, the check and the send.
constexpr int64_t kFormSlice = 256 << 10;

class TFormData : public TStream {
public:
  TFormData() = default;
  ~TFormData() override;
  TFormData(const TFormData&) = delete;
  TFormData& operator=(const TFormData&) = delete;

  // Each part is "--" boundary CR LF, Head, CR LF CR LF, the content and CR LF (RFC 2046 section
  // 5.1.1: the CR LF after the content belongs to the next delimiter). Head is the part's header
  // lines as they go out, separated by CR LF, without a line end after the last.
  void AddPart(std::string_view Head, std::string Content);
  // The content of the regular file at Path. The file is opened now and held open; anything but a
  // regular file (a folder, a FIFO, a device) is refused before a byte is read, as is one that
  // cannot be opened: EFileError. Opening does not block, so a FIFO without a writer cannot hang.
  void AddFilePart(std::string_view Head, const std::string& Path);
  // The content of Content from its start to its size, read while the body is sent; not owned.
  void AddStreamPart(std::string_view Head, TStream& Content);
  // What follows the closing delimiter "--" boundary "--": CR LF unless set.
  void SetEpilogue(std::string Text);

  // Draws the boundary and checks it against every content (a file larger than
  // kCheckedBeforeSending only as it is read): files and streams are read once in slices of
  // kFormSlice. On a hit another is drawn and everything checked again; at most kBoundaryDraws
  // draws in the form's life, then EBoundaryError. A file that cannot be read throws
  // EFileError. The size a file or stream has now is the size its part is sent with. Read and
  // Size call it when it was not called.
  const std::string& ChooseBoundary();
  // Whether Read stopped at a large file's slice that holds the boundary (EBoundaryInContent).
  bool BoundaryHit() const { return FBoundaryHit; }
  // Another boundary after a hit, checked as ChooseBoundary checks; the body is then read again
  // from its start. EBoundaryError once kBoundaryDraws were drawn.
  void Redraw();
  const std::string& Boundary() const { return FBoundary; }
  // "multipart/form-data; boundary=" and the boundary: the request's Content-Type.
  std::string MimeType();
  // The whole body as one string (for small bodies and tests); after a hit in a large file,
  // drawn again and read again.
  std::string ReadAll();

  // The stream: the body from its first byte. Read fills the buffer as far as the body goes; a
  // file or stream that changed since ChooseBoundary throws EFormDataChanged, a read failure
  // EFileError, a large file that holds the boundary EBoundaryInContent. Write adds nothing;
  // SetSize(0) drops every part (the client empties its input document after a call) and leaves the
  // stream empty until a part is added; any other size throws EFileError.
  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() override;
  void SetSize(int64_t NewSize) override;

private:
  enum class TKind { Text, Boundary, File, Stream };
  struct TPiece {
    explicit TPiece(TKind AKind, std::string AText = {}) : Kind(AKind), Text(std::move(AText)) {}
    TKind Kind;
    std::string Text;         // Text
    std::string Path;         // File
    int Fd = -1;              // File
    TStream* Stream{nullptr}; // Stream
    int64_t Size = 0;         // of the content, as checked
    bool Checked = false;     // File, Stream: checked for the boundary before sending
    int64_t Start = 0;        // offset in the body
  };

  void AddHead(std::string_view Head);
  void AddText(std::string Text);
  void AddDelimiter();
  // Lays the body out: each piece's Start, and the total.
  void Layout();
  int64_t SizeOf(const TPiece& Piece) const;
  // Reads up to Count bytes of a file or stream piece's content from Offset.
  int64_t ReadContent(TPiece& Piece, int64_t Offset, char* Into, int64_t Count);
  // Reads the whole content of a file or stream piece in slices, for the boundary check; sets
  // its Size. True when Boundary occurs in it.
  bool ContentHolds(TPiece& Piece, const std::string& Boundary);
  // Fills Into with Count bytes of the piece's content from Offset, checked for the delimiter
  // across the slice's start too.
  void ReadCheckedContent(TPiece& Piece, int64_t Offset, char* Into, int64_t Count);
  void CloseFiles();

  std::vector<TPiece> FPieces;
  std::string FEpilogue = "\r\n";
  std::string FBoundary; // empty until chosen
  int64_t FSize = 0;
  int64_t FClosingStart = 0; // where the closing delimiter starts
  int64_t FPosition = 0;
  bool FEmptied = false; // by SetSize(0): nothing at all, not even the closing delimiter
  int FDraws = 0;        // boundaries drawn in the form's life
  bool FBoundaryHit = false;
  size_t FPiece = 0; // the piece FPosition is in, where the last Read left off
};

} // namespace netloom
