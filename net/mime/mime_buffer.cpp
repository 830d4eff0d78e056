#include "net/mime/mime_buffer.h"

#include <cstring>

namespace netloom {

namespace {

constexpr char kCR = '\r';
constexpr char kLF = '\n';

size_t Remaining(const char* ptr, const char* end) {
  return ptr < end ? static_cast<size_t>(end - ptr) : 0;
}

bool StartsWith(const char* ptr, const char* end, std::string_view text) {
  return Remaining(ptr, end) >= text.size() && std::memcmp(ptr, text.data(), text.size()) == 0;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// "--" and the boundary at `ptr`, after an optional CR LF; the address after the boundary.
const char* MatchDelimiter(const char* ptr, const char* end, std::string_view boundary) {
  if (StartsWith(ptr, end, "\r\n")) ptr += 2;
  if (!StartsWith(ptr, end, "--")) return nullptr;
  return MatchBoundaryText(ptr + 2, end, boundary);
}

// The end of a delimiter line after its boundary (or its closing "--"): transport padding, the
// blanks and tabs that RFC 2046 section 5.1.1 lets follow a delimiter, and the CR LF after it.
// Blanks followed by anything else are left, as is a line break other than CR LF.
const char* SkipDelimiterLineEnd(const char* ptr, const char* end) {
  const char* padded = ptr;
  while (padded < end && IsBlank(*padded))
    ++padded;
  if (padded == end) return padded;
  return StartsWith(padded, end, "\r\n") ? padded + 2 : ptr;
}

} // namespace

void SearchForLineBreak(const char*& ptr, const char* end, const char*& lineStart,
                        std::size_t& length) {
  lineStart = ptr;
  while (ptr < end && *ptr != kCR && *ptr != kLF && *ptr != '\0')
    ++ptr;
  length = Remaining(lineStart, ptr);
}

void SkipLineBreak(const char*& ptr, const char* end) {
  if (ptr < end && *ptr == kCR) ++ptr;
  if (ptr < end && *ptr == kLF) ++ptr;
}

void SkipNullLines(const char*& ptr, const char* end) {
  while (ptr < end) {
    const char* before = ptr;
    const char* lineStart = nullptr;
    size_t length = 0;
    SearchForLineBreak(ptr, end, lineStart, length);
    SkipLineBreak(ptr, end);
    // A line with content, or a 0 byte (which no line break skips), ends the walk.
    if (length != 0 || ptr == before) {
      ptr = lineStart;
      return;
    }
  }
}

void CopyLinesFromStreamUntilNullLine(const char*& ptr, const char* end, TStringList& list) {
  while (ptr < end) {
    const char* lineStart = nullptr;
    size_t length = 0;
    SearchForLineBreak(ptr, end, lineStart, length);
    SkipLineBreak(ptr, end);
    // An empty line, consumed with its break, or a 0 byte, left in place, ends the block.
    if (length == 0) return;
    list.Add(std::string(lineStart, length));
  }
}

void CopyLinesFromStreamUntilBoundary(const char*& ptr, const char* end, TStringList& list,
                                      std::string_view boundary) {
  while (ptr < end) {
    if (MatchBoundary(ptr, end, boundary) != nullptr ||
        MatchLastBoundary(ptr, end, boundary) != nullptr)
      return;
    const char* before = ptr;
    const char* lineStart = nullptr;
    size_t length = 0;
    SearchForLineBreak(ptr, end, lineStart, length);
    SkipLineBreak(ptr, end);
    // A 0 byte ends the buffer here as in the other line copiers; going on would add empty
    // lines without moving.
    if (ptr == before) return;
    list.Add(std::string(lineStart, length));
  }
}

const char* MatchBoundaryText(const char* ptr, const char* end, std::string_view boundary) {
  // RFC 2046 section 5.1.1 does not let a boundary end in a blank; one that a mailer declares
  // with trailing white space all the same is read without it, as other readers read it.
  while (!boundary.empty() && static_cast<unsigned char>(boundary.back()) <= ' ')
    boundary.remove_suffix(1);
  const size_t size = boundary.size();
  if (size == 0) return ptr;
  if (Remaining(ptr, end) >= size && std::memcmp(ptr, boundary.data(), size) == 0)
    return ptr + size;
  if (boundary.find_first_of(" \t") == std::string_view::npos) return nullptr;
  // Header unfolding (RFC 5322 section 2.2.3) leaves one blank where the boundary parameter was
  // folded, and the delimiter lines carry whatever run of blanks and tabs the fold held.
  for (size_t index = 0; index < size;) {
    if (IsBlank(boundary[index])) {
      if (ptr == end || !IsBlank(*ptr)) return nullptr;
      while (index < size && IsBlank(boundary[index]))
        ++index;
      while (ptr < end && IsBlank(*ptr))
        ++ptr;
    } else {
      if (ptr == end || *ptr != boundary[index]) return nullptr;
      ++ptr;
      ++index;
    }
  }
  return ptr;
}

const char* MatchBoundary(const char* lineStart, const char* end, std::string_view boundary) {
  const char* after = MatchDelimiter(lineStart, end, boundary);
  return after == nullptr ? nullptr : SkipDelimiterLineEnd(after, end);
}

const char* MatchLastBoundary(const char* lineStart, const char* end, std::string_view boundary) {
  // RFC 2046 section 5.1.1: the close-delimiter is the delimiter followed by "--". Blanks and
  // tabs before the "--" are what a mailer that declared its boundary with trailing blanks wrote
  // of it.
  const char* after = MatchDelimiter(lineStart, end, boundary);
  if (after == nullptr) return nullptr;
  while (after < end && IsBlank(*after))
    ++after;
  if (!StartsWith(after, end, "--")) return nullptr;
  return SkipDelimiterLineEnd(after + 2, end);
}

const char* SearchForBoundary(const char*& ptr, const char* end, std::string_view boundary) {
  for (; ptr < end; ++ptr) {
    if (*ptr != kCR && *ptr != '-') continue;
    if (const char* after = MatchBoundary(ptr, end, boundary)) {
      const char* start = ptr;
      ptr = after;
      return start;
    }
  }
  if (ptr > end) ptr = end;
  return nullptr;
}

std::string BuildStringFromBuffer(const char* start, const char* end) {
  return start != nullptr && start < end ? std::string(start, end) : std::string();
}

} // namespace netloom
