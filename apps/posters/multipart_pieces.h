// What the two posters share in building a multipart/form-data body (RFC 7578): the boundary,
// the escaping of names in a Content-Disposition line, and the reading of the file to send.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace posters {

// Where a boundary's random bits come from: the kernel's random source (getrandom(2)) unless a
// source is set here. A test sets one to choose the boundaries drawn; an empty one restores the
// kernel's.
using TBoundarySource = std::function<uint32_t()>;
void SetBoundarySource(TBoundarySource Source);

// One boundary from fresh random bits: 8 upper-case hexadecimal digits of a number
// 0..2147483646, then "_Netloom_boundary". Every run draws different ones, so no file can be
// prepared to hold the boundaries a run will use.
std::string DrawBoundary();

// Thrown when BoundaryFor has drawn BoundaryDraws boundaries and the content held each.
struct EBoundaryError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
constexpr int BoundaryDraws = 16;

// A boundary that occurs in none of the parts' contents after "--" (RFC 2046 section 5.1.1:
// the boundary delimiter must not appear inside the encapsulated material): at most
// BoundaryDraws draws, each checked in one pass over every content, then EBoundaryError.
std::string BoundaryFor(const std::vector<std::string_view>& Contents);

// Whether "--" Boundary occurs in Content, the test BoundaryFor applies to each content.
bool DelimiterIn(std::string_view Content, std::string_view Boundary);

// A name for a Content-Disposition parameter, written as browsers write form-data names
// (WHATWG HTML, multipart/form-data encoding algorithm): '"' as %22, CR as %0D, LF as %0A and a 0
// byte as %00, so that no name can end its quoted string or the header line early. Nothing else
// is changed.
std::string EscapeName(std::string_view Name);

// A file name as UTF-8 for a form's filename parameter: valid UTF-8 as it is; other bytes taken
// as the file system's encoding and converted (GLib's rule: G_FILENAME_ENCODING, else UTF-8);
// where that fails too, each byte that is not part of valid UTF-8 written as %XX.
std::string FileNameToUTF8(std::string_view Name);

// The length of every boundary DrawBoundary gives, so that a body can be laid out before its
// boundary is chosen.
constexpr size_t BoundaryLength = 25;

// Appends the whole content of the regular file at Path to Into, after making room for it and
// for Reserve bytes more, so that the caller can finish the body without another allocation.
// Anything else (a FIFO, a device, a folder) is refused before a byte is read, as are files that
// cannot be opened or read: netloom::EFileError. Opening does not block, so a FIFO without a
// writer cannot hang the window. The file is read in slices; OnRead, when given, is called with
// the offsets in Into of each slice as it arrives, while its bytes are still in the processor's
// cache (a caller scans them there instead of in a second pass over the whole file).
// Slices are small enough to stay in the cache between the string's zero fill, the read over it
// and the caller's scan.
constexpr size_t FileSlice = 256 << 10;
using TOnRead = std::function<void(size_t From, size_t To)>;
void AppendRegularFile(const std::string& Path, std::string& Into, size_t Reserve,
                       const TOnRead& OnRead = nullptr);

} // namespace posters
