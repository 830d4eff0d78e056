#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "net/base/stream.h"
#include "net/base/string_list.h"
#include "net/base/text_util.h"

namespace netloom {
namespace {

using namespace std::string_literals;

std::vector<std::string> Lines(const TStringList& list) {
  return list.Items();
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// --- splitting and fetching --------------------------------------------------------------------

TEST(Separate, LeftAndRightOfFirstDelimiter_WholeValueWhenAbsent) {
  struct Case {
    std::string value, delimiter, left, right;
  } cases[] = {
      {"abc", ":", "abc", "abc"}, // right is the whole value, not empty
      {"a:b:c", ":", "a", "b:c"},       {":x", ":", "", "x"},      {"x:", ":", "x", ""},
      {"key := v", ":=", "key ", " v"}, {"abc", "", "abc", "abc"}, {"", ":", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value + " / " + c.delimiter);
    EXPECT_EQ(SeparateLeft(c.value, c.delimiter), c.left);
    EXPECT_EQ(SeparateRight(c.value, c.delimiter), c.right);
  }
}

TEST(Fetch, CutsItemAndLeavesRest) {
  struct Case {
    std::string value, delimiter, binItem, binRest, item, rest;
  } cases[] = {
      {"  one ,two", ",", "  one ", "two", "one", "two"},
      {"a,b,c", ",", "a", "b,c", "a", "b,c"},
      {"abc", ",", "abc", "", "abc", ""},
      {",x", ",", "", "x", "", "x"},
      {"\tx ; y\t", ";", "\tx ", " y\t", "\tx", "y\t"}, // tabs are not spaces
      {"a--b", "--", "a", "b", "a", "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    std::string value = c.value;
    EXPECT_EQ(FetchBin(value, c.delimiter), c.binItem);
    EXPECT_EQ(value, c.binRest);
    value = c.value;
    EXPECT_EQ(Fetch(value, c.delimiter), c.item);
    EXPECT_EQ(value, c.rest);
  }
}

TEST(FetchEx, StopsAtFirstDelimiterOutsideQuotes) {
  struct Case {
    std::string value, delimiter, quote, item, rest;
  } cases[] = {
      {"a=\"x;y\";b", ";", "\"", "a=\"x;y\"", "b"},
      {"\"Doe, John\" <j@x>, b@y", ",", "\"", "\"Doe, John\" <j@x>", " b@y"},
      {"no delimiter", ";", "\"", "no delimiter", ""},
      {";lead", ";", "\"", "", "lead"},
      {"\"unclosed;x", ";", "\"", "\"unclosed;x", ""},
      {"a\"\"b;c", ";", "\"", "a\"\"b", "c"}, // an empty quoted run opens and closes
      {"a \"b\" c ; d", ";", "\"", "a \"b\" c ", " d"},
      {"'x;y';z", ";", "'", "'x;y'", "z"},
      {"a, b", ", ", "\"", "a", "b"},
      {"x;y", ";", "", "x", "y"},   // no quote text: nothing is quoted
      {"x;y", "", "\"", "x;y", ""}, // an empty delimiter never occurs
      {"", ";", "\"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    std::string value = c.value;
    std::string item = FetchEx(value, c.delimiter, c.quote);
    EXPECT_EQ(item, c.item);
    EXPECT_EQ(value, c.rest);
    // Nothing is lost: the item, the delimiter and the rest give the input back.
    if (item.size() != c.value.size()) {
      EXPECT_EQ(item + c.delimiter + value, c.value);
    }
  }
}

TEST(FetchEx, RepeatedFetchSplitsAddressList) {
  std::string value = "\"a, b\" <a@x>,c@y,,\"d\" <d@z>";
  std::vector<std::string> items;
  while (!value.empty())
    items.push_back(FetchEx(value, ",", '"'));
  EXPECT_EQ(items, (std::vector<std::string>{"\"a, b\" <a@x>", "c@y", "", "\"d\" <d@z>"}));
}

TEST(Trim, WhiteSpaceVersusSpacesOnly) {
  const std::string value = "\t \r\n x \t y\x01 \t\n";
  EXPECT_EQ(Trim(value), "x \t y");
  EXPECT_EQ(TrimLeft(value), "x \t y\x01 \t\n");
  EXPECT_EQ(TrimRight(value), "\t \r\n x \t y");
  EXPECT_EQ(TrimSP("  \tx\t  "), "\tx\t");
  EXPECT_EQ(TrimSPLeft("  x  "), "x  ");
  EXPECT_EQ(TrimSPRight("  x  "), "  x");
  EXPECT_EQ(TrimSP("    "), "");
  EXPECT_EQ(Trim("\x80x\x80"), "\x80x\x80"); // high bytes are not white space
}

TEST(Case, AsciiLettersOnly) {
  EXPECT_EQ(UpperCase("aZ\xe4\xb5-z"), "AZ\xe4\xb5-Z");
  EXPECT_EQ(LowerCase("Az\xc4-Z"), "az\xc4-z");
  EXPECT_TRUE(SameText("Content-Type", "CONTENT-type"));
  EXPECT_FALSE(SameText("\xe4", "\xc4"));
  EXPECT_TRUE(StartsText("content", "Content-Type"));
  EXPECT_FALSE(StartsText("content-type-x", "Content-Type"));
}

// --- quoting -----------------------------------------------------------------------------------

TEST(Quote, QuoteDoublesQuoteBytes) {
  EXPECT_EQ(QuoteStr("a\"b", '"'), "\"a\"\"b\"");
  EXPECT_EQ(QuoteStr("", '"'), "\"\"");
  EXPECT_EQ(QuoteStr("it's", '\''), "'it''s'");
}

TEST(Quote, UnquoteWalk) {
  struct Case {
    std::string value, expected;
  } cases[] = {
      {"\"a\"\"b\"", "a\"b"},
      {"abc", "abc"},
      {"\"abc", "abc"},
      {"\"\"", ""},
      {"", ""},
      {"\"a\" b \"c\"", "a b c"}, // bytes outside quotes are copied too
      {"x\"y\"z", "xyz"},
      {"\"a\"\"\"", "a\""},
      {"\"\"\"\"", "\""},
      {"\"", ""},
      {"\"a\"\"\"\"b\"", "a\"\"b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(UnquoteStr(c.value, '"'), c.expected);
  }
}

TEST(Quote, UnquoteReversesQuote) {
  const std::string values[] = {"",        "\"",  "\"\"",      "a\"b",
                                "\"\"\"x", "x\"", "a;b=\"c\"", "\0\"\xff"s};
  for (const auto& value : values) {
    SCOPED_TRACE(value);
    EXPECT_EQ(UnquoteStr(QuoteStr(value, '"'), '"'), value);
    EXPECT_EQ(UnquoteStr(QuoteStr(value, '\''), '\''), value);
  }
}

// --- header values and header blocks -----------------------------------------------------------

TEST(GetParameter, FindsNamedParameter) {
  struct Case {
    std::string value, name, expected;
  } cases[] = {
      {"multipart/mixed; boundary=\"xyz\"; charset=utf-8", "boundary", "xyz"},
      {"multipart/mixed; boundary=\"xyz\"; charset=utf-8", "charset", "utf-8"},
      {"multipart/mixed; boundary=\"xyz\"; charset=utf-8", "name", ""},
      {"text/plain; CHARSET = \"iso-2022-jp\" ", "charset", "iso-2022-jp"},
      {"text/plain; charsetx=bad; charset=good", "charset", "good"}, // prefix match skipped
      {"text/plain; charset*=utf-8''x; charset=ok", "charset", "ok"},
      {"text/plain; charset; charset=late", "charset", ""}, // a bare name ends the search
      {"a; name=\"x;y=z\"; b=1", "name", "x;y=z"},
      {"a; name=\"say \"\"hi\"\"\"", "name", "say \"hi\""},
      {"a; name=first; name=second", "name", "first"},
      {"a;\tname=\t\"v\"\t", "name", "v"},
      {"attachment; filename=report.pdf", "name", ""},
      {"", "charset", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value + " / " + c.name);
    EXPECT_EQ(GetParameter(c.value, c.name), c.expected);
  }
}

TEST(ParseParameters, TrimmedItemsEmptyOnesKept) {
  TStringList list{"stale"};
  ParseParameters(" text/plain ; a=\"x;y\" ;; b=2;", list);
  EXPECT_EQ(Lines(list), (std::vector<std::string>{"text/plain", "a=\"x;y\"", "", "b=2"}));
  ParseParametersEx("a, b ,c", ",", list);
  EXPECT_EQ(Lines(list), (std::vector<std::string>{"a", "b", "c"}));
  ParseParameters("", list);
  EXPECT_TRUE(list.Empty());
}

// Unfolds a whole header block the way the header readers do: call NormalizeHeader while the
// index is below the line count.
std::vector<std::string> Unfold(const TStringList& list) {
  std::vector<std::string> fields;
  int index = 0;
  while (index < list.Count()) {
    int before = index;
    fields.push_back(NormalizeHeader(list, index));
    EXPECT_GT(index, before);
  }
  return fields;
}

TEST(NormalizeHeader, JoinsFoldedLines) {
  struct Case {
    const char* name;
    TStringList lines;
    std::vector<std::string> fields;
  } cases[] = {
      {"tab continuation", {"Subject: a", "\tb", ""}, {"Subject: a b", ""}},
      // Only continuation lines are trimmed before the join.
      {"several, trimmed", {"To: a,  ", "   b,\t", " \t c", ""}, {"To: a,   b, c", ""}},
      {"quote, colon and equals continue",
       {"Content-Type: text/plain;", "\"x\"", ": y", "=z", ""},
       {"Content-Type: text/plain; \"x\" : y =z", ""}},
      {"tabs inside a continuation become spaces", {"A: 1", " 2\t3", ""}, {"A: 1 2 3", ""}},
      {"other first byte stops", {"A: 1", "B: 2", ""}, {"A: 1", "B: 2", ""}},
      {"empty line stops", {"A: 1", "", " body"}, {"A: 1", "", " body"}},
      {"last line never joined", {"A: 1", " 2"}, {"A: 1", " 2"}},
      {"trailing white space", {"A: 1 \t", ""}, {"A: 1", ""}},
      {"leading continuation keeps its space", {" x", " y", ""}, {" x y", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Unfold(c.lines), c.fields);
  }
}

TEST(NormalizeHeader, IndexOutsideListGivesEmpty) {
  TStringList list{"A: 1"};
  int index = 5;
  EXPECT_EQ(NormalizeHeader(list, index), "");
  EXPECT_EQ(index, 5);
  index = -1;
  EXPECT_EQ(NormalizeHeader(list, index), "");
}

// A header block goes on while its lines are fields or continuations; any other line is the
// body's first (RFC 5322 sections 2.2 and 3.6.8).
TEST(IsHeaderFieldLine, FieldNamesAndTheLinesThatStartTheBody) {
  struct Case {
    std::string line;
    bool field, body;
  } cases[] = {
      {"Subject: s", true, false},
      {"X-A:", true, false},
      {"http://example.test/", true, false},
      {"!#~:x", true, false},
      // RFC 5322 section 4.5: the obsolete blanks before the colon
      {"Subject : s", true, false},
      {"Subject\t: s", true, false},
      // continuations, as NormalizeHeader joins them
      {" x", false, false},
      {"\tx", false, false},
      {"\"x", false, false},
      {":x", false, false},
      {"=x", false, false},
      {"", false, false},
      // mbox separators ("From " exactly, as mbox writes it)
      {"From someone@example.test Mon Jan  1 00:00:00 2024", false, false},
      {"From", false, false}, // its blank trimmed, as the header readers keep it
      {"from someone", false, true},
      {"Fromage", false, true},
      {"no colon", false, true},
      {"Bad Name: 1", false, true},
      {"Subject x: s", false, true},
      {"S\xC3\xBC"
       "bject: s",
       false, true},
      {"\x7F: s", false, true},
      {std::string("A\0B: s", 6), false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.line));
    EXPECT_EQ(IsHeaderFieldLine(c.line), c.field);
    EXPECT_EQ(StartsBody(c.line), c.body);
  }
}

TEST(IndexByBegin, FirstLineWithPrefixIgnoringCase) {
  TStringList list{"Content-Type: text/plain", "content-transfer-encoding: 7bit", "X: 1"};
  EXPECT_EQ(IndexByBegin("CONTENT-TRANSFER", list), 1);
  EXPECT_EQ(IndexByBegin("content", list), 0);
  EXPECT_EQ(IndexByBegin("Content-ID", list), -1);
}

// --- URLs --------------------------------------------------------------------------------------

TEST(ParseURL, SplitsAllParts) {
  struct Case {
    std::string url, scheme, user, password, host, port, path, query, target;
  } cases[] = {
      {"https://joe:s3cret@[::1]:8443/a/b?x=1", "https", "joe", "s3cret", "::1", "8443", "/a/b",
       "x=1", "/a/b?x=1"},
      {"example.com", "http", "", "", "example.com", "80", "/", "", "/"},
      {"http://host/a@b", "http", "", "", "host", "80", "/a@b", "", "/a@b"},
      {"HTTPS://Host.Example/", "HTTPS", "", "", "Host.Example", "443", "/", "", "/"},
      {"ftp://u@files/pub", "ftp", "u", "", "files", "21", "/pub", "", "/pub"},
      // RFC 3986 section 3.5: the fragment is never sent, so it is in no part.
      {"http://h:8080/p?q=1?r#frag", "http", "", "", "h", "8080", "/p", "q=1?r", "/p?q=1?r"},
      {"http://h/p#frag", "http", "", "", "h", "80", "/p", "", "/p"},
      {"http://h/p#f?x/y@z", "http", "", "", "h", "80", "/p", "", "/p"},
      {"http://a:b:c@h", "http", "a", "b:c", "h", "80", "/", "", "/"},
      {"http://u@h@x/", "http", "u", "", "h@x", "80", "/", "", "/"},
      {"http://[fe80::1%25eth0]/", "http", "", "", "fe80::1%25eth0", "80", "/", "", "/"},
      {"http://[::1]x/", "http", "", "", "::1", "80", "/", "", "/"}, // no ':' after ']'
      {"http://[::1/a", "http", "", "", "::1", "80", "/a", "", "/a"},
      {"http://:81/a%20b", "http", "", "", "localhost", "81", "/a%20b", "", "/a%20b"},
      {"http://", "http", "", "", "localhost", "80", "/", "", "/"},
      {"/only/path?x", "http", "", "", "localhost", "80", "/only/path", "x", "/only/path?x"},
      // RFC 3986 section 3.2: the authority ends at the first '/', '?' or '#', and only an '@'
      // inside it ends the user information.
      {"host?x=1", "http", "", "", "host", "80", "/", "x=1", "/?x=1"},
      {"http://example.com?x=1", "http", "", "", "example.com", "80", "/", "x=1", "/?x=1"},
      {"http://h:81?a/b@c", "http", "", "", "h", "81", "/", "a/b@c", "/?a/b@c"},
      {"http://h#x", "http", "", "", "h", "80", "/", "", "/"},
      {"https://good.example#@evil.example/", "https", "", "", "good.example", "443", "/", "", "/"},
      {"https://good.example?@evil.example/", "https", "", "", "good.example", "443", "/",
       "@evil.example/", "/?@evil.example/"},
      {"http://u:p@[::1]:8080?q#f", "http", "u", "p", "::1", "8080", "/", "q", "/?q"},
      {"http://u@h?x#y@z", "http", "u", "", "h", "80", "/", "x", "/?x"},
      // RFC 3986 section 3.1: "://" separates a scheme only before any '/', '?' or '#'.
      {"example.com/?next=http://evil.example/", "http", "", "", "example.com", "80", "/",
       "next=http://evil.example/", "/?next=http://evil.example/"},
      {"h?u=ftp://x", "http", "", "", "h", "80", "/", "u=ftp://x", "/?u=ftp://x"},
      {"h#https://x", "http", "", "", "h", "80", "/", "", "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    std::string scheme = "stale", user = "stale", password = "stale", host = "stale",
                port = "stale", path = "stale", query = "stale";
    std::string target = ParseURL(c.url, scheme, user, password, host, port, path, query);
    EXPECT_EQ(scheme, c.scheme);
    EXPECT_EQ(user, c.user);
    EXPECT_EQ(password, c.password);
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(port, c.port);
    EXPECT_EQ(path, c.path);
    EXPECT_EQ(query, c.query);
    EXPECT_EQ(target, c.target);
  }
}

// --- searching and replacing -------------------------------------------------------------------

TEST(ReplaceString, NonOverlappingNotRescanned) {
  struct Case {
    std::string value, search, replace, expected;
  } cases[] = {
      {"aaa", "aa", "b", "ba"}, {"aa", "a", "aa", "aaaa"}, {"a\r\nb\r\n", "\r\n", "\n", "a\nb\n"},
      {"abc", "", "x", "abc"},  {"", "a", "x", ""},        {"xyz", "q", "w", "xyz"},
      {"abab", "ab", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(ReplaceString(c.value, c.search, c.replace), c.expected);
  }
}

TEST(Positions, CountFromOne) {
  struct Case {
    std::string sub, value;
    int from, rposEx, posFrom;
  } cases[] = {
      {"ab", "xabyab", 6, 5, 0},   {"ab", "xabyab", 5, 2, 5},
      {"ab", "xabyab", 3, 2, 5},   {"ab", "xabyab", 2, 0, 2},
      {"ab", "xabyab", 100, 5, 0}, {"ab", "xabyab", 0, 0, 2}, // PosFrom counts a start below 1 as 1
      {"", "abc", 3, 0, 0},        {"a", "", 1, 0, 0},
      {"aa", "aaa", 3, 2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sub + " in " + c.value + " from " + std::to_string(c.from));
    EXPECT_EQ(RPosEx(c.sub, c.value, c.from), c.rposEx);
    EXPECT_EQ(PosFrom(c.sub, c.value, c.from), c.posFrom);
  }
  EXPECT_EQ(RPos("/", "a/b/c"), 4);
  EXPECT_EQ(RPos("x", "a/b/c"), 0);
  EXPECT_EQ(CountOfChar("a;b;;c", ';'), 3);
  EXPECT_EQ(CountOfChar("\0a\0"s, '\0'), 2);
}

TEST(PosCRLF, FirstLineEndAndItsTerminator) {
  struct Case {
    std::string value;
    int pos;
    std::string terminator;
  } cases[] = {
      {"abc", -1, ""},         {"", -1, ""},      {"ab\r\ncd", 3, "\r\n"}, {"ab\n\rcd", 3, "\n\r"},
      {"ab\ncd\r\n", 3, "\n"}, {"ab\r", 3, "\r"}, {"\r\r\n", 1, "\r"},     {"\n\n", 1, "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    std::string terminator = "stale";
    EXPECT_EQ(PosCRLF(c.value, terminator), c.pos);
    EXPECT_EQ(terminator, c.terminator);
  }
}

// --- digit strings and big-endian integers -----------------------------------------------------

TEST(Digits, HexAndBinary) {
  EXPECT_EQ(StrToHex("\x00\x0f\xab\xff"s), "000fabff");
  EXPECT_EQ(StrToHex(""), "");
  EXPECT_EQ(IntToBin(5, 8), "00000101");
  EXPECT_EQ(IntToBin(5, 0), "101");
  EXPECT_EQ(IntToBin(0, 0), "0");
  EXPECT_EQ(IntToBin(255, 4), "11111111"); // never cut
  EXPECT_EQ(IntToBin(-3, 4), "0000");
  EXPECT_EQ(IntToBin(-3, 0), "0");
  EXPECT_EQ(BinToInt("101x1"), 5);
  EXPECT_EQ(BinToInt(""), 0);
  EXPECT_EQ(BinToInt("x101"), 0);
  EXPECT_EQ(BinToInt(IntToBin(0x5a5a5a5a, 40)), 0x5a5a5a5a);
}

TEST(BigEndian, CodeAndDecode) {
  EXPECT_EQ(CodeInt(0x0102), "\x01\x02"s);
  EXPECT_EQ(CodeLongInt(0x01020304), "\x01\x02\x03\x04"s);
  EXPECT_EQ(SwapBytes(0x01020304), 0x04030201);
  EXPECT_EQ(SwapBytes(static_cast<int32_t>(0xff000080)), static_cast<int32_t>(0x800000ff));
  EXPECT_EQ(DecodeInt(CodeInt(0xbeef), 1), 0xbeef);
  EXPECT_EQ(DecodeLongInt(CodeLongInt(-2), 1), -2);
  EXPECT_EQ(DecodeLongInt("xx"s + CodeLongInt(0x7f00ff01), 3), 0x7f00ff01);
}

TEST(BigEndian, MissingBytesCountAsZero) {
  const std::string bytes = "\x01\x02\x03"s;
  struct Case {
    int index;
    uint16_t word;
    int32_t longWord;
  } cases[] = {
      {1, 0x0102, 0x01020300},  {2, 0x0203, 0x02030000},
      {3, 0x0000, 0x00000000}, // index equal to the length: the first byte is not used
      {4, 0x0000, 0x00000000},  {0, 0x0001, 0x00010203}, // position 0 does not exist
      {-5, 0x0000, 0x00000000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(DecodeInt(bytes, c.index), c.word);
    EXPECT_EQ(DecodeLongInt(bytes, c.index), c.longWord);
  }
  EXPECT_EQ(DecodeInt("", 1), 0);
}

// --- streams and memory ------------------------------------------------------------------------

TEST(Streams, ReadAtMostWhatIsThere) {
  TMemoryStream stream("0123456789");
  stream.SetPosition(3);
  EXPECT_EQ(ReadStrFromStream(stream, 4), "3456");
  EXPECT_EQ(ReadStrFromStream(stream, 1'000'000'000), "789");
  EXPECT_EQ(ReadStrFromStream(stream, 10), "");
  stream.SetPosition(0);
  EXPECT_EQ(ReadStrFromStream(stream, -1), "");

  std::string big(200'000, 'x');
  big[150'000] = 'y';
  TMemoryStream large(big);
  EXPECT_EQ(ReadStrFromStream(large, 300'000), big);
}

TEST(Streams, WriteAtPosition) {
  TMemoryStream stream("abcdef");
  stream.SetPosition(2);
  WriteStrToStream(stream, "XY\0"s);
  EXPECT_EQ(stream.DataString(), "abXY\0f"s);
  EXPECT_EQ(stream.Position(), 5);
  char buffer[4] = {};
  EXPECT_EQ(IncPoint(buffer, 3), buffer + 3);
}

// --- rarely used helpers -----------------------------------------------------------------------

TEST(Misc, IsBinaryString) {
  EXPECT_FALSE(IsBinaryString("plain\ttext \xff"));
  EXPECT_FALSE(IsBinaryString("c string\0"s));
  EXPECT_FALSE(IsBinaryString(""));
  EXPECT_TRUE(IsBinaryString("two nuls\0\0"s));
  EXPECT_TRUE(IsBinaryString("nul\0inside"s));
  EXPECT_TRUE(IsBinaryString("line\r\n"));
  EXPECT_TRUE(IsBinaryString("\x1f"));
}

TEST(Misc, StringsTrimDropsTrailingEmptyLines) {
  TStringList list{"", "a", "", " ", "", ""};
  StringsTrim(list);
  EXPECT_EQ(Lines(list), (std::vector<std::string>{"", "a", "", " "}));
  TStringList empties{"", ""};
  StringsTrim(empties);
  EXPECT_TRUE(empties.Empty());
}

TEST(Misc, GetBetweenCountsNesting) {
  struct Case {
    std::string open, close, value, expected;
  } cases[] = {
      {"(", ")", "f(a(b)c)d", "a(b)c"},
      {"(", ")", "()", ""},
      {"(", ")", "x", "x"},       // shorter than both markers
      {"(", ")", "abc)", "abc)"}, // no open
      {"(", ")", "a(bc", "a(bc"}, // no close
      {"(", ")", "((a)", "((a)"}, // no matching close
      {"<<", ">>", "x<<a<<b>>c>>y", "a<<b>>c"},
      {"\"", "\"", "say \"hi\" now", "hi"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(GetBetween(c.open, c.close, c.value), c.expected);
  }
}

TEST(Misc, HeadersAndListLines) {
  TStringList list{"Name: value", "a=b: c", "k: v=w", "none"};
  HeadersToList(list);
  EXPECT_EQ(Lines(list), (std::vector<std::string>{"Name= value", "a=b: c", "k= v=w", "none"}));
  ListToHeaders(list);
  EXPECT_EQ(Lines(list), (std::vector<std::string>{"Name: value", "a:b: c", "k: v=w", "none"}));
}

TEST(Misc, PadAndXor) {
  EXPECT_EQ(PadString("abc", 5, '.'), "abc..");
  EXPECT_EQ(PadString("abcdef", 3, '.'), "abc");
  EXPECT_EQ(PadString("abc", -1, '.'), "");
  EXPECT_EQ(XorString("\x01\x02\x03"s, "\x01\xff"s), "\x00\xfd\x03"s);
  EXPECT_EQ(XorString("ab", "abcdef"), "\0\0"s);
  EXPECT_EQ(XorString("", "x"), "");
}

TEST(Misc, DumpStrings) {
  EXPECT_EQ(DumpStr("A\x01\xfe"), " +#$41 +#$01 +#$FE");
  EXPECT_EQ(DumpExStr("Az1\xe4"), " +'A' +'z' +#$31 +#$E4");
  EXPECT_EQ(DumpStr(""), "");
}

class TempDir : public ::testing::Test {
protected:
  void SetUp() override {
    FDir = std::filesystem::temp_directory_path() /
           ("text_util_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(FDir);
  }
  void TearDown() override { std::filesystem::remove_all(FDir); }
  std::string Path(const std::string& name) const { return (FDir / name).string(); }
  std::filesystem::path FDir;
};

TEST_F(TempDir, DumpWritesOneLineReplacingFile) {
  const std::string file = Path("dump.txt");
  {
    std::ofstream old(file);
    old << "a much longer previous content that must disappear\n";
  }
  Dump("Ab", file);
  EXPECT_EQ(ReadFile(file), " +#$41 +#$62\n");
  DumpEx("Ab", file);
  EXPECT_EQ(ReadFile(file), " +'A' +'b'\n");
  EXPECT_THROW(Dump("x", Path("missing/dump.txt")), EFileError);
}

TEST_F(TempDir, GetTempFileMakesNewFilesInDirectory) {
  std::set<std::string> names;
  for (int i = 0; i < 3; ++i) {
    std::string name = GetTempFile(FDir.string(), "nl");
    ASSERT_FALSE(name.empty());
    EXPECT_TRUE(std::filesystem::exists(name));
    EXPECT_EQ(std::filesystem::path(name).parent_path(), FDir);
    EXPECT_EQ(std::filesystem::path(name).filename().string().rfind("nl", 0), 0u);
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 3u);
  EXPECT_EQ(GetTempFile(Path("missing"), "nl"), "");
}

} // namespace
} // namespace netloom
