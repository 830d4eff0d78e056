#include <functional>
#include <utility>

#include <gtest/gtest.h>

#include "net/base/stream.h"
#include "net/base/string_list.h"

namespace netloom {
namespace {

TEST(StringList, SetText_SplitsAtEveryLineEndAndDropsTheLastOne) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\r\nb\nc\rd", {"a", "b", "c", "d"}},
      {"a\n\rb", {"a", "", "b"}}, // LF CR is two line ends here
      {"a\r\n\r\n", {"a", ""}},
      {"\n", {""}},
      {"\r\r", {"", ""}},
      {std::string("x\0y\n", 4), {std::string("x\0y", 3)}},
  };
  for (const auto& c : cases) {
    TStringList list;
    list.SetText(c.text);
    EXPECT_EQ(list.Items(), c.lines) << "text: " << testing::PrintToString(c.text);
  }
}

// Lines split at LF only (as a POP3 reply is read: LF or CR LF ends a line) become, once split
// at their CRs, the lines SetText reads from the same text.
TEST(StringList, SplitLinesAtCRReadsLikeSetText) {
  const std::string texts[] = {
      "From: a\rSubject: b\r\rbody\r\n", // a message whose lines end in a lone CR
      "a\r\r\n",                         // a CR before CR LF: an empty line follows
      "plain\r\nlines\nonly\r\n",        // nothing to split: the lines stay as they are
      "\r\n\r\r\n\rx\r\n",
      "mixed\r\nold\rmac\n\n",
  };
  for (const std::string& text : texts) {
    TStringList byLF;
    size_t start = 0;
    for (size_t lf = text.find('\n'); lf != std::string::npos; lf = text.find('\n', start)) {
      std::string line = text.substr(start, lf - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      byLF.Add(line);
      start = lf + 1;
    }
    const bool anyCR = byLF.Text().find('\r') != std::string::npos;
    const uint64_t before = byLF.ChangeCount();
    SplitLinesAtCR(byLF);
    TStringList expected;
    expected.SetText(text);
    EXPECT_EQ(byLF.Items(), expected.Items()) << testing::PrintToString(text);
    if (!anyCR) {
      EXPECT_EQ(byLF.ChangeCount(), before) << "a list without a CR is left alone";
    }
  }
}

TEST(StringList, Text_PutsLfAfterEveryLine) {
  TStringList list{"a", "", "b"};
  EXPECT_EQ(list.Text(), "a\n\nb\n");
  EXPECT_EQ(TStringList().Text(), "");
  // Round trip: the text of a list sets the same list again.
  TStringList again;
  again.SetText(list.Text());
  EXPECT_EQ(again, list);
}

TEST(StringList, AddInsertDeleteKeepOrderAndIgnoreBadIndexes) {
  TStringList list;
  EXPECT_EQ(list.Add("b"), 0);
  EXPECT_EQ(list.Add("d"), 1);
  list.Insert(0, "a");
  list.Insert(2, "c");
  list.Insert(99, "e"); // past the end appends
  EXPECT_EQ(list.Items(), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  list.Delete(1);
  list.Delete(-1);
  list.Delete(99);
  EXPECT_EQ(list.Items(), (std::vector<std::string>{"a", "c", "d", "e"}));
  EXPECT_THROW(list[4], std::out_of_range);
}

TEST(StringList, IndexOfAndNamesIgnoreAsciiCaseUnlessCaseSensitive) {
  TStringList list{"Host=example", "X-Mode=on", "plain", "Cookie=a=b"};
  EXPECT_EQ(list.IndexOf("PLAIN"), 2);
  EXPECT_EQ(list.IndexOfName("x-mode"), 1);
  EXPECT_EQ(list.Values("cookie"), "a=b"); // only the first '=' separates
  EXPECT_EQ(list.Names(3), "Cookie");
  EXPECT_EQ(list.Names(2), "");
  EXPECT_EQ(list.Values("missing"), "");
  list.SetCaseSensitive(true);
  EXPECT_EQ(list.IndexOf("PLAIN"), -1);
  EXPECT_EQ(list.IndexOfName("x-mode"), -1);
}

TEST(StringList, SetValuesReplacesAppendsAndDeletes) {
  TStringList list{"a=1", "b=2"};
  list.SetValues("a", "9");
  list.SetValues("c", "3");
  list.SetValues("b", "");
  EXPECT_EQ(list.Items(), (std::vector<std::string>{"a=9", "c=3"}));
}

// Copies and ranges share their lines; whichever side changes them gets its own, and the other
// side never sees the change.
TEST(StringList, CopiesAndRangesShareLinesUntilOneSideChanges) {
  TStringList source{"a", "b", "c", "d", "e"};
  TStringList copy = source;
  TStringList range;
  range.AssignRange(source, 1, 3);
  EXPECT_EQ(&std::as_const(source)[0], &std::as_const(copy)[0]); // shared, not copied
  EXPECT_EQ(range.Items(), (std::vector<std::string>{"b", "c", "d"}));

  range[0] = "B";
  range.Add("f");
  copy.Delete(0);
  source.Insert(0, "z");
  EXPECT_EQ(source.Items(), (std::vector<std::string>{"z", "a", "b", "c", "d", "e"}));
  EXPECT_EQ(copy.Items(), (std::vector<std::string>{"b", "c", "d", "e"}));
  EXPECT_EQ(range.Items(), (std::vector<std::string>{"B", "c", "d", "f"}));

  // A range outlives its source, and out-of-range bounds are clamped.
  TStringList tail;
  {
    TStringList temporary{"x", "y"};
    tail.AssignRange(temporary, 1, 99);
  }
  EXPECT_EQ(tail.Items(), (std::vector<std::string>{"y"}));
  tail.AssignRange(tail, 5, 1);
  EXPECT_TRUE(tail.Empty());

  // A list appended to itself doubles.
  TStringList twice{"p", "q"};
  twice.AddStrings(twice);
  EXPECT_EQ(twice.Items(), (std::vector<std::string>{"p", "q", "p", "q"}));
}

TEST(StringList, ChangeCountGrowsWithEveryChangeAndNotWithReading) {
  TStringList list{"a", "b"};
  const TStringList& view = list;
  auto count = list.ChangeCount();
  (void)view[0];
  (void)view.Text();
  for (const auto& line : view)
    (void)line;
  EXPECT_EQ(list.ChangeCount(), count);

  const std::function<void(TStringList&)> changes[] = {
      [](TStringList& l) { l.Add("c"); },
      [](TStringList& l) { l[0] = "x"; },
      [](TStringList& l) { l.Delete(0); },
      [](TStringList& l) { l.Insert(0, "y"); },
      [](TStringList& l) { l.SetText("q\nr"); },
      [](TStringList& l) { l = TStringList{"s"}; },
      [](TStringList& l) { l.AssignRange(TStringList{"t"}, 0, 1); },
      [](TStringList& l) { l.Clear(); },
  };
  for (const auto& change : changes) {
    count = list.ChangeCount();
    change(list);
    EXPECT_GT(list.ChangeCount(), count);
  }
}

TEST(StringList, LoadFromStreamSplitsLikeSetTextFromThePosition) {
  TMemoryStream stream(std::string("skip|one\r\ntwo\rthree\n"));
  stream.SetPosition(5);
  TStringList list;
  list.LoadFromStream(stream);
  EXPECT_EQ(list.Items(), (std::vector<std::string>{"one", "two", "three"}));

  TMemoryStream out;
  list.SaveToStream(out);
  EXPECT_EQ(out.DataString(), "one\ntwo\nthree\n");
}

} // namespace
} // namespace netloom
