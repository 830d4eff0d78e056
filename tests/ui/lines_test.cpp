// A memo's line list without a window: the UTF-8 guard that keeps every text displayable, and
// how one added text becomes lines.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/lines.h"

namespace ui {
namespace {

const std::string R = "\xEF\xBF\xBD"; // U+FFFD

TEST(ValidUtf8, ReplacesEachMaximalIllFormedSubpartOnce) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain ASCII", "plain ASCII"},
      {"\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80", "\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80"},
      {std::string("a\0b", 3), "a" + R + "b"}, // a 0 byte ends a C string
      {"\xC0\x80", R + R},                     // overlong
      {"\xED\xA0\x80", R + R + R},             // a surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},     // above U+10FFFF
      {"\xE6\x97", R},                         // cut at the end: one subpart
      {"\xE6\x97x", R + "x"},                  // cut before another character
      {"\xF0\x9F\x98", R},
      {"\x80\xBF", R + R}, // lone continuation bytes
      {"\xF5\xFF", R + R},
      {"bad \xC3\x28 byte", "bad " + R + "( byte"},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(testing::PrintToString(in));
    EXPECT_EQ(ValidUtf8(in), out);
    EXPECT_EQ(ValidUtf8(out), out);
  }
}

TEST(StringLines, EachLineBreakStartsALineAndTextMatchesTheLines) {
  TStringLines lines;
  lines.Add("first");
  lines.Add("a\r\nb\rc\nd\r\n");
  lines.Add("");
  lines.Add("bad \xFF");
  EXPECT_EQ(std::vector<std::string>(lines.List().begin(), lines.List().end()),
            (std::vector<std::string>{"first", "a", "b", "c", "d", "", "", "bad " + R}));
  EXPECT_EQ(lines.Text(), "first\na\nb\nc\nd\n\n\nbad " + R + "\n");
  lines.SetText("x\r\ny\xC0");
  EXPECT_EQ(lines.Text(), "x\ny" + R + "\n");
}

} // namespace
} // namespace ui
