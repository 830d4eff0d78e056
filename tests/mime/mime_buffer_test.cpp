/*
 * Checks the functions that read a byte range by moving a cursor through it: first line splitting,
 * then matching and searching for multipart boundaries. Most tests run a table of cases, copying
 * the bytes of each into a Buffer, calling the function under test, and comparing both the result
 * and the offset where the cursor stopped. That offset matters because the next call starts from
 * it, as the last test shows by splitting a whole multipart body with repeated searches. Cases
 * with a 0 byte inside are written as std::string literals with the s suffix, since a plain
 * literal would be cut at that byte.
 */
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "net/base/string_list.h"
#include "net/mime/mime_buffer.h"

namespace netloom {
namespace {

using namespace std::string_literals;

std::vector<std::string> Lines(const TStringList& list) {
  return list.Items();
}

// Owns the bytes of one case, so the pointers handed to the functions stay valid while it lives.
// The end comes from the string's size, not from a terminator, so a 0 byte counts as data.
struct Buffer {
  explicit Buffer(std::string bytes) : data(std::move(bytes)) {}
  const char* begin() const { return data.data(); }
  const char* end() const { return data.data() + data.size(); }
  // The pointer must lie within this buffer; callers test for null first.
  size_t Offset(const char* p) const { return static_cast<size_t>(p - begin()); }
  std::string data;
};

TEST(BufferLines, SearchAndSkipLineBreaks) {
  struct Case {
    std::string bytes;
    size_t length, afterBreak; // line length, offset after SkipLineBreak
  } cases[] = {
      {"ab\r\ncd", 2, 4}, {"ab\ncd", 2, 3},  {"ab\rcd", 2, 3},
      {"ab\n\rcd", 2, 3}, {"ab\0cd"s, 2, 2}, // a 0 byte ends the line but is no line break
      {"abc", 3, 3},      {"", 0, 0},        {"\r\n", 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    Buffer buf(c.bytes);
    const char* ptr = buf.begin();
    const char* lineStart = nullptr;
    // No case expects 99, so a call that left the length unset would fail.
    size_t length = 99;
    SearchForLineBreak(ptr, buf.end(), lineStart, length);
    EXPECT_EQ(lineStart, buf.begin());
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(buf.Offset(ptr), c.length);
    // The cursor now stands on the break itself. In "ab\n\rcd" it goes from 2 to 3 only: LF CR is
    // two breaks, whereas CR LF is one.
    SkipLineBreak(ptr, buf.end());
    EXPECT_EQ(buf.Offset(ptr), c.afterBreak);
  }
}

// The first case mixes all three break styles: CR LF ends at 2, LF at 3, a lone CR at 4 and CR LF
// at 6, where "Header" begins.
TEST(BufferLines, SkipNullLines) {
  struct Case {
    std::string bytes;
    size_t stop;
  } cases[] = {
      {"\r\n\n\r\r\nHeader", 6}, {"Header", 0}, {"\r\n\r\n", 4},
      {"\r\n\0x"s, 2},           {" \r\n", 0}, // a blank is content
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    Buffer buf(c.bytes);
    const char* ptr = buf.begin();
    SkipNullLines(ptr, buf.end());
    EXPECT_EQ(buf.Offset(ptr), c.stop);
  }
}

// The empty line is consumed but not added to the list, so the cursor lands on the body: 6 + 6 + 2
// = 14 in the first case.
TEST(BufferLines, CopyUntilNullLine) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
    size_t stop;
  } cases[] = {
      {"A: 1\r\nB: 2\r\n\r\nbody", {"A: 1", "B: 2"}, 14},
      {"A: 1\nB: 2\n\nbody", {"A: 1", "B: 2"}, 11},
      {"A: 1\rB: 2\r\rbody", {"A: 1", "B: 2"}, 11},
      {"A: 1\r\nB\0rest"s, {"A: 1", "B"}, 7}, // stops on the 0 byte, leaving it
      {"A: 1\r\nB: 2", {"A: 1", "B: 2"}, 10},
      {"\r\nbody", {}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    Buffer buf(c.bytes);
    const char* ptr = buf.begin();
    TStringList list;
    CopyLinesFromStreamUntilNullLine(ptr, buf.end(), list);
    EXPECT_EQ(Lines(list), c.lines);
    EXPECT_EQ(buf.Offset(ptr), c.stop);
  }
}

// Both matchers run on the same bytes. The plain one accepts any text after the boundary, as
// "--b1x" shows, so a caller must ask the other one whether a delimiter closes the body.
TEST(Boundary, MatchDelimiterLines) {
  struct Case {
    std::string bytes;
    int match, last; // offset after the match, -1 for none
  } cases[] = {
      {"--b1\r\nx", 6, -1},
      {"\r\n--b1\r\nx", 8, -1},
      {"--b1--\r\n", 4, 8}, // the closing delimiter is also a delimiter prefix
      {"\r\n--b1--", 6, 8},
      {"--b1", 4, -1},
      {"--b1\n", 4, -1}, // only CR LF is taken after the boundary
      {"--b1x\r\n", 4, -1},
      {"-b1\r\n", -1, -1},
      // transport padding (RFC 2046 section 5.1.1) goes with the line break, or to the end
      {"--b1 \t\r\nx", 8, -1},
      {"--b1  ", 6, -1},
      {"--b1 x\r\n", 4, -1}, // blanks before other text are left
      {"--b1--\t\r\n", 4, 9},
      {"--b1 --\r\n", 4, 9},
      {"--b2\r\n", -1, -1},
      {"\n--b1", -1, -1},
      {"--b", -1, -1},
      {"", -1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    Buffer buf(c.bytes);
    const char* match = MatchBoundary(buf.begin(), buf.end(), "b1");
    const char* last = MatchLastBoundary(buf.begin(), buf.end(), "b1");
    EXPECT_EQ(match == nullptr ? -1 : static_cast<int>(buf.Offset(match)), c.match);
    EXPECT_EQ(last == nullptr ? -1 : static_cast<int>(buf.Offset(last)), c.last);
  }
}

// A run of blanks inside the boundary matches any run of at least one blank or tab, so "a b" takes
// all 6 bytes of "a  \t b" but does not match "ab".
TEST(Boundary, MatchBoundaryTextDropsTrailingWhiteSpaceAndMatchesBlankRuns) {
  struct Case {
    std::string boundary, text;
    int after; // offset after the match, -1 for none
  } cases[] = {
      {"abc", "abc\r\n", 3}, {"abc", "abd", -1}, {"abc", "ab", -1},   {"abc ", "abc\r\n", 3},
      {"abc \t", "abc", 3},  {"", "x", 0},       {"a b", "a b", 3},   {"a b", "a  \t b", 6},
      {"a \t b", "a\tb", 3}, {"a b", "ab", -1},  {"a b", "a b c", 3}, {"a b", "a", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.boundary) + " " + ::testing::PrintToString(c.text));
    Buffer buf(c.text);
    const char* after = MatchBoundaryText(buf.begin(), buf.end(), c.boundary);
    EXPECT_EQ(after == nullptr ? -1 : static_cast<int>(buf.Offset(after)), c.after);
  }
}

// The cursor is left in front of the delimiter, unconsumed. In the first case it stops at 14, on
// the CR LF that leads into "--b". A bare LF is not part of a delimiter, so "pre\n\n--b\n" does
// yield its empty line.
TEST(Boundary, CopyLinesStopsAtDelimiterLine) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
    size_t stop;
  } cases[] = {
      // The line break before a delimiter belongs to it (RFC 2046 section 5.1.1), so the empty
      // line in front of the boundary is not copied.
      {"pre 1\r\npre 2\r\n\r\n--b\r\n", {"pre 1", "pre 2"}, 14},
      {"pre\r\n--b--\r\n", {"pre"}, 5},
      {"pre\n\n--b\n", {"pre", ""}, 5},
      {"no boundary\r\nat all", {"no boundary", "at all"}, 19},
      {"a\r\nb\0--b"s, {"a", "b"}, 4},
      {"--b\r\n", {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    Buffer buf(c.bytes);
    const char* ptr = buf.begin();
    TStringList list;
    CopyLinesFromStreamUntilBoundary(ptr, buf.end(), list, "b");
    EXPECT_EQ(Lines(list), c.lines);
    EXPECT_EQ(buf.Offset(ptr), c.stop);
  }
}

TEST(Boundary, SearchSplitsMultipartBody) {
  Buffer buf("preamble\r\n--xyz\r\nContent-Type: text/plain\r\n\r\nfirst\r\n"
             "--xyz\r\n\r\nsecond -- xyz --xy\r\n--xyz--\r\nepilogue");
  const char* ptr = buf.begin();
  std::vector<std::string> bodies;
  const char* start = nullptr;
  // Returns where the delimiter begins, including its leading CR LF, and moves the cursor past it.
  // The text before the mark is therefore the preamble without its line break.
  const char* mark = SearchForBoundary(ptr, buf.end(), "xyz");
  ASSERT_NE(mark, nullptr);
  EXPECT_EQ(BuildStringFromBuffer(buf.begin(), mark), "preamble");
  while (true) {
    // Set before the exit test, because the check after the loop reads what follows the closing
    // delimiter from here.
    start = ptr;
    // Tests the mark, not the cursor, which has already passed the boundary text.
    if (MatchLastBoundary(mark, buf.end(), "xyz") != nullptr) break;
    mark = SearchForBoundary(ptr, buf.end(), "xyz");
    ASSERT_NE(mark, nullptr);
    bodies.push_back(BuildStringFromBuffer(start, mark));
  }
  EXPECT_EQ(bodies, (std::vector<std::string>{"Content-Type: text/plain\r\n\r\nfirst",
                                              "\r\nsecond -- xyz --xy"}));
  // The closing delimiter was consumed as a delimiter line: ptr sits on its trailing "--".
  EXPECT_EQ(BuildStringFromBuffer(start, buf.end()), "--\r\nepilogue");

  // A failed search returns null and still moves the cursor to the end.
  const char* none = buf.begin();
  EXPECT_EQ(SearchForBoundary(none, buf.end(), "other"), nullptr);
  EXPECT_EQ(none, buf.end());
  // A range whose end precedes its start gives an empty string.
  EXPECT_EQ(BuildStringFromBuffer(buf.end(), buf.begin()), "");
}

} // namespace
} // namespace netloom
