// Header block unfolding over arbitrary bytes, both ways the MIME readers take a header: as a
// line list through NormalizeHeader, and straight from a byte buffer through the buffer line
// scanners. Every call must make progress and keep its pointer inside the buffer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "net/base/string_list.h"
#include "net/base/text_util.h"
#include "net/mime/mime_buffer.h"

namespace {

void CheckUnfold(std::string_view text) {
  netloom::TStringList lines;
  lines.SetText(text);
  size_t fields = 0;
  int index = 0;
  while (index < lines.Count()) {
    const int before = index;
    const std::string field = netloom::NormalizeHeader(lines, index);
    FUZZ_CHECK(index > before && index <= lines.Count());
    // A join adds one blank per continuation line and never more than the lines held.
    size_t used = 0;
    for (int i = before; i < index; ++i)
      used += lines[i].size() + 1;
    FUZZ_CHECK(field.size() <= used);
    FUZZ_CHECK(field.empty() || static_cast<unsigned char>(field.back()) > 32);
    // The list's last line is never joined to the one before it.
    if (index - before > 1) FUZZ_CHECK(index < lines.Count());
    ++fields;
  }
  FUZZ_CHECK(fields <= static_cast<size_t>(lines.Count()));
}

void CheckBuffer(std::string_view text) {
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* ptr = begin;
  netloom::SkipNullLines(ptr, end);
  FUZZ_CHECK(ptr >= begin && ptr <= end);
  netloom::TStringList header;
  netloom::CopyLinesFromStreamUntilNullLine(ptr, end, header);
  FUZZ_CHECK(ptr >= begin && ptr <= end);

  // The boundary comes from the unfolded Content-Type field, as in the MIME reader.
  netloom::TStringList fields;
  for (int index = 0; index < header.Count();)
    fields.Add(netloom::NormalizeHeader(header, index));
  std::string boundary;
  if (int at = netloom::IndexByBegin("content-type:", fields); at >= 0)
    boundary = netloom::GetParameter(fields[at], "boundary");
  if (boundary.empty()) boundary.assign(1, 'b');
  netloom::TStringList lines;
  const char* start = ptr;
  netloom::CopyLinesFromStreamUntilBoundary(ptr, end, lines, boundary);
  FUZZ_CHECK(ptr >= start && ptr <= end);
  while (ptr < end) {
    const char* before = ptr;
    const char* mark = netloom::SearchForBoundary(ptr, end, boundary);
    FUZZ_CHECK(ptr > before && ptr <= end);
    if (mark == nullptr) {
      FUZZ_CHECK(ptr == end);
      break;
    }
    FUZZ_CHECK(mark >= before && mark < ptr);
    FUZZ_CHECK(netloom::MatchBoundary(mark, end, boundary) == ptr);
    if (netloom::MatchLastBoundary(mark, end, boundary) != nullptr) break;
    FUZZ_CHECK(netloom::BuildStringFromBuffer(before, mark).size() ==
               static_cast<size_t>(mark - before));
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckUnfold(text);
  CheckBuffer(text);
  return 0;
}
