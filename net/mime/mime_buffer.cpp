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

// "--" and the boundary at `ptr`, after an optional CR LF; the address after the boundary.
const char* MatchDelimiter(const char* ptr, const char* end, std::string_view boundary) {
  if (StartsWith(ptr, end, "\r\n")) ptr += 2;
  if (!StartsWith(ptr, end, "--")) return nullptr;
  ptr += 2;
  if (!StartsWith(ptr, end, boundary)) return nullptr;
  return ptr + boundary.size();
}

const char* SkipOptionalCRLF(const char* ptr, const char* end) {
  return StartsWith(ptr, end, "\r\n") ? ptr + 2 : ptr;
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

const char* MatchBoundary(const char* lineStart, const char* end, std::string_view boundary) {
  const char* after = MatchDelimiter(lineStart, end, boundary);
  return after == nullptr ? nullptr : SkipOptionalCRLF(after, end);
}

const char* MatchLastBoundary(const char* lineStart, const char* end, std::string_view boundary) {
  // RFC 2046 section 5.1.1: the close-delimiter is the delimiter followed by "--".
  const char* after = MatchDelimiter(lineStart, end, boundary);
  if (after == nullptr || !StartsWith(after, end, "--")) return nullptr;
  return SkipOptionalCRLF(after + 2, end);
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
