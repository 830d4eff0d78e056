// The byte-buffer scanners of the MIME reader: lines, empty lines and multipart delimiter lines
// in a message held in memory, walked with a pointer instead of being split into a line list
// first.
//
// Every function walks a buffer [ptr, end) whose lines end in CR LF, a lone LF or a lone CR; a 0
// byte also ends a line. `ptr` is moved, never past `end`; "none" is nullptr.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "net/base/string_list.h"

namespace netloom {

// The line starts at `ptr`; `ptr` moves to the first CR, LF or 0 byte, or to `end`; `length`
// is the line's length.
void SearchForLineBreak(const char*& ptr, const char* end, const char*& lineStart,
                        std::size_t& length);
// Skips one CR if present, then one LF if present.
void SkipLineBreak(const char*& ptr, const char* end);
// Skips empty lines and leaves `ptr` at the start of the first non-empty line (or at a 0 byte).
void SkipNullLines(const char*& ptr, const char* end);
// Adds lines to the list until an empty line (consumed), a 0 byte (not consumed) or the end.
void CopyLinesFromStreamUntilNullLine(const char*& ptr, const char* end, TStringList& list);
// Adds lines to the list until a line where MatchBoundary or MatchLastBoundary matches; `ptr` is
// left at the start of that line. A 0 byte also stops the copy, `ptr` left on it.
void CopyLinesFromStreamUntilBoundary(const char*& ptr, const char* end, TStringList& list,
                                      std::string_view boundary);
// The boundary of a multipart entity at `ptr`, as delimiter lines carry it; returns the address
// after it, or nullptr. White space at the end of the boundary is not part of it (mailers send
// boundary="abc "), and a run of blanks and tabs inside it matches any run of blanks and tabs
// (unfolding a header turns a folded boundary's run into one blank). A boundary without blanks
// or tabs is compared byte for byte.
const char* MatchBoundaryText(const char* ptr, const char* end, std::string_view boundary);
// RFC 2046 section 5.1.1 delimiter: an optional CR LF (the line break before the delimiter
// belongs to it), "--", the boundary (MatchBoundaryText), then an optional CR LF, before which
// blanks and tabs (transport padding) are skipped too. Returns the address after the match, or
// nullptr. Blanks followed by anything but CR LF or the end of the buffer are not skipped.
const char* MatchBoundary(const char* lineStart, const char* end, std::string_view boundary);
// As MatchBoundary, but the closing delimiter: "--" must follow the boundary (blanks and tabs
// between the two are taken, as a boundary declared with trailing blanks leaves them there).
const char* MatchLastBoundary(const char* lineStart, const char* end, std::string_view boundary);
// Scans from `ptr` for CR LF "--" or "--" followed by the boundary; returns the start of that
// match (the end of the preceding body part) and moves `ptr` past the delimiter line, or returns
// nullptr with `ptr` at `end`.
const char* SearchForBoundary(const char*& ptr, const char* end, std::string_view boundary);
// The bytes from `start` up to `end` (empty when `end` is not after `start`).
std::string BuildStringFromBuffer(const char* start, const char* end);

} // namespace netloom
