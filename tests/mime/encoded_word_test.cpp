#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/codec/charset.h"
#include "net/mime/encoded_word.h"
#include "tests/support/test_data.h"

namespace netloom {
namespace {

using netloom_test::SplitTabs;
using netloom_test::Unescape;

// Runs a test body once with the conversion library and once on the built-in tables alone.
class WithAndWithoutIconv : public ::testing::TestWithParam<bool> {
protected:
  void SetUp() override {
    FSaved = DisableIconv;
    // Binds the library (or finds it missing) before the switch is set by hand.
    CharsetConversion("x", ISO_8859_1, UTF_8);
    if (GetParam()) DisableIconv = true;
  }
  void TearDown() override { DisableIconv = FSaved; }

private:
  bool FSaved = false;
};

INSTANTIATE_TEST_SUITE_P(Conversion, WithAndWithoutIconv, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& run) {
                           return run.param ? "BuiltIn" : "Library";
                         });

// --- InlineDecode -------------------------------------------------------------------------------

struct TDecodeCase {
  const char* Value;
  const char* Expected;
};

// Charsets the built-in tables hold, so both conversion paths must give the same answers.
const TDecodeCase DecodeCases[] = {
    // B and Q, either case of the letter (RFC 2047 section 4)
    {"=?ISO-8859-1?Q?caf=E9?=", "caf\xC3\xA9"},
    {"=?UTF-8?B?w6k=?=", "\xC3\xA9"},
    {"=?utf-8?b?w6k=?=", "\xC3\xA9"},
    {"=?iso-8859-1?q?caf=e9?=", "caf\xC3\xA9"},
    {"=?ISO-8859-2?Q?=B1?=", "\xC4\x85"},
    {"=?ISO-8859-1?Q?a_b?=", "a b"},
    {"=?UTF-8?B?w6k?=", "\xC3\xA9"}, // missing padding
    // white space between words and before the first one disappears (RFC 2047 section 6.2)
    {"=?ISO-8859-1?Q?a?= =?ISO-8859-1?Q?b?=", "ab"},
    {"=?ISO-8859-1?Q?a?=\r\n\t =?ISO-8859-1?Q?b?=", "ab"},
    {"=?ISO-8859-1?Q?a?==?ISO-8859-1?Q?b?=", "ab"},
    {"  \t=?ISO-8859-1?Q?a?=", "a"},
    {"=?ISO-8859-1?Q?a_?= =?ISO-8859-1?Q?_b?=", "a  b"},
    // other text keeps its blanks
    {"Re: =?ISO-8859-1?Q?caf=E9?=", "Re: caf\xC3\xA9"},
    {"=?ISO-8859-1?Q?a?= and =?ISO-8859-1?Q?b?= ", "a and b "},
    {"x=?ISO-8859-1?Q?a?=y", "xay"},
    {"no words at all ", "no words at all "},
    // the end is the third or later '?' followed by '='
    {"=?UTF-8?Q?what?_no?=", "what? no"},
    {"=?UTF-8?Q?a?b?c?=", "a?b?c"},
    {"=?UTF-8?B?w6k=?=?=", "\xC3\xA9?="},
    // malformed words and other letters stay as they were; blanks around them still go
    {"=?UTF-8?X?abc?=", "=?UTF-8?X?abc?="},
    {"=?UTF8Q?abc?d?=", "=?UTF8Q?abc?d?="},
    {"=?UTF-8?QQ?abc?=", "=?UTF-8?QQ?abc?="},
    {"=?UTF-8?Q?a?= =?UTF-8?X?b?= =?UTF-8?Q?c?=", "a=?UTF-8?X?b?=c"},
    // an unterminated "=?" at the first word leaves the whole value, later only the rest
    {"=?UTF-8?Q?abc", "=?UTF-8?Q?abc"},
    {"  =?UTF-8?Q?abc?", "  =?UTF-8?Q?abc?"},
    {"x =?UTF-8?Q?a?= =?UTF-8?Q?b?", "x a =?UTF-8?Q?b?"},
    {"=?UTF-8?Q?a?= 2+2=?4", "a 2+2=?4"},
    // a stray "=?" runs to the next end it finds, and that word is malformed
    {"a=?b =?UTF-8?Q?c?=", "a=?b =?UTF-8?Q?c?="},
    // RFC 2231 section 5 language suffix: ignored
    {"=?UTF-8*en?Q?=C3=A9?=", "\xC3\xA9"},
    {"=?ISO-8859-1*de-DE?B?6Q==?=", "\xC3\xA9"},
    // names nobody knows, and no name, read as ISO 8859-1
    {"=?x-unknown?Q?=E9?=", "\xC3\xA9"},
    {"=??Q?=E9?=", "\xC3\xA9"},
    // empty encoded text
    {"=?UTF-8?Q?"
     "?=",
     ""}, // split: "??=" is a trigraph
    {"=?UTF-8?B?"
     "?=x",
     "x"},
    // encoded text need not follow the grammar: blanks inside, more than 75 characters
    {"=?UTF-8?Q?a b?=", "a b"},
    {"=?UTF-8?Q?0123456789012345678901234567890123456789012345678901234567890123456789012345"
     "6789?=",
     "01234567890123456789012345678901234567890123456789012345678901234567890123456789"},
    // raw 8-bit text outside words passes through untouched
    {"\xC3\xA9 =?ISO-8859-1?Q?=E9?=", "\xC3\xA9 \xC3\xA9"},
};

TEST_P(WithAndWithoutIconv, InlineDecode_FollowsTheWordRules) {
  for (const TDecodeCase& c : DecodeCases)
    EXPECT_EQ(InlineDecode(c.Value, UTF_8), c.Expected) << c.Value;
}

TEST_P(WithAndWithoutIconv, InlineDecode_ConvertsIntoTheTargetCharset) {
  EXPECT_EQ(InlineDecode("=?UTF-8?Q?caf=C3=A9?=", ISO_8859_1), "caf\xE9");
  EXPECT_EQ(InlineDecode("=?ISO-8859-1?Q?=E9?= =?UTF-8?B?w6k=?=", ISO_8859_15), "\xE9\xE9");
  EXPECT_EQ(InlineDecode("=?ISO-8859-2?Q?=B1?=", CP1250), "\xB9");
  // Text outside words is not converted: it is already in the header's own bytes.
  EXPECT_EQ(InlineDecode("\xC3\xA9=?UTF-8?Q?=C3=A9?=", ISO_8859_1), "\xC3\xA9\xE9");
}

// Senders cut encoded words by length, so the bytes of one character may be split between two
// words. Adjacent words (only white space between them) with the same charset and the same
// letter are decoded into one byte string before conversion, and the character is read whole.
TEST_P(WithAndWithoutIconv, InlineDecode_JoinsACharacterSplitBetweenAdjacentWords) {
  const TDecodeCase cases[] = {
      {"=?UTF-8?Q?caf=C3?= =?UTF-8?Q?=A9?=", "caf\xE9"},
      // folded between the words; names and letters in any case
      {"=?UTF-8?B?w6nD?=\r\n\t=?utf-8?b?qQ==?=", "\xE9\xE9"},
      // a language suffix is no part of the charset, nor is the spelling of its name
      {"=?UTF-8*en?Q?=C3?==?UTF8*de?Q?=A9?=", "\xE9"},
      // words that hold whole characters come out as before, however they are grouped
      {"=?UTF-8?Q?a?= =?UTF-8?Q?=C3=A9?= =?ISO-8859-1?Q?=E9?= =?ISO-8859-1?B?6Q==?=",
       "a\xE9\xE9\xE9"},
  };
  for (const TDecodeCase& c : cases)
    EXPECT_EQ(InlineDecode(c.Value, ISO_8859_1), c.Expected) << c.Value;
}

TEST(InlineDecode, ConvertsMultibyteCharsetsThroughTheLibrary) {
  struct {
    const char* Value;
    const char* Expected;
  } cases[] = {
      {"=?ISO-2022-JP?B?GyRCJEYkOSRIGyhC?=", "\xE3\x81\xA6\xE3\x81\x99\xE3\x81\xA8"},
      {"=?Shift_JIS?B?gsSCt4LG?=", "\xE3\x81\xA6\xE3\x81\x99\xE3\x81\xA8"},
      {"=?EUC-KR?B?x9Gx2w==?=", "\xED\x95\x9C\xEA\xB8\x80"},
      {"=?GB2312?Q?=D6=D0=CE=C4?=", "\xE4\xB8\xAD\xE6\x96\x87"},
      {"=?Big5?B?pKSk5Q==?=", "\xE4\xB8\xAD\xE6\x96\x87"},
      // one character's bytes split between two words: a JIS pair after its escape, a
      // Shift_JIS pair, in B and in Q words
      {"=?ISO-2022-JP?B?GyRCJEYk?= =?ISO-2022-JP?B?OSRIGyhC?=",
       "\xE3\x81\xA6\xE3\x81\x99\xE3\x81\xA8"},
      {"=?Shift_JIS?B?gsSC?=\r\n =?Shift_JIS?B?t4LG?=", "\xE3\x81\xA6\xE3\x81\x99\xE3\x81\xA8"},
      {"=?shift_jis?q?=82?= =?SHIFT_JIS?Q?=A0?=", "\xE3\x81\x82"},
      // text between the words keeps them apart: the cut pair is lost and the second word,
      // without its escape, reads as ASCII
      {"=?ISO-2022-JP?B?GyRCJEYk?= x =?ISO-2022-JP?B?OSRIGyhC?=", "\xE3\x81\xA6 x 9$H"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(InlineDecode(c.Value, UTF_8), c.Expected) << c.Value;
}

// A value of a mebibyte: words back to back, blanks between them, text between groups and a
// long unterminated tail. A decoder that re-scanned or erased the front of the value for every
// word would take minutes here.
TEST(InlineDecode, DecodesAMebibyteValue) {
  std::string value;
  std::string expected;
  for (int i = 0; value.size() < (1u << 20); ++i) {
    value += "=?ISO-8859-1?Q?caf=E9?= =?UTF-8?B?w6k=?=";
    expected += "caf\xC3\xA9\xC3\xA9";
    if (i % 100 == 99) {
      value += " and ";
      expected += " and ";
    }
  }
  std::string tail = " =?UTF-8?Q?" + std::string(4096, 'x');
  EXPECT_EQ(InlineDecode(value + tail, UTF_8), expected + tail);
  const std::string unterminated = "=?UTF-8?Q?" + std::string(1u << 20, '?');
  EXPECT_EQ(InlineDecode(unterminated, UTF_8), unterminated);
}

// --- the corpus, against Python's email.header --------------------------------------------------

// Every encoded-word From, To, Cc, Subject and file name of the mail corpus, decoded by Python's
// email.header (tests/tools/gen_encoded_word_reference.py). Where the rules here differ from
// Python's the table holds this decoder's answer and the reason.
TEST(InlineDecode, AgreesWithPythonOnCorpusHeaders) {
  std::ifstream in(NETLOOM_TEST_DATA_DIR "/mime/encoded_words.tsv", std::ios::binary);
  ASSERT_TRUE(in) << "missing tests/data/mime/encoded_words.tsv";
  std::string line;
  int rows = 0;
  int differences = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const std::vector<std::string> f = SplitTabs(line);
    ASSERT_EQ(f.size(), 6u) << line;
    const std::string& python = f[3];
    const std::string& expected = f[4];
    const std::string& reason = f[5];
    SCOPED_TRACE(f[0] + " " + f[1] + (reason.empty() ? "" : "  [" + reason + "]"));
    EXPECT_EQ(expected != python, !reason.empty());
    differences += expected != python;
    EXPECT_EQ(InlineDecode(Unescape(f[2]), UTF_8), Unescape(expected));
    ++rows;
  }
  EXPECT_GT(rows, 40);
  EXPECT_GT(differences, 10);
}

// --- InlineEncode -------------------------------------------------------------------------------

TEST(InlineEncode, WritesQWordsCutAtBlanksAfter32Characters) {
  struct {
    const char* Value;
    const char* Expected;
  } cases[] = {
      {"a b", "=?UTF-8?Q?a_b?="},
      {"a_b", "=?UTF-8?Q?a=5Fb?="},
      {"", ""},
      {"a ", "=?UTF-8?Q?a_?="},
      {"Re: \"x\" (y) <z@w>", "=?UTF-8?Q?Re=3A_=22x=22_=28y=29_=3Cz=40w=3E?="},
      {"caf\xC3\xA9\t!", "=?UTF-8?Q?caf=C3=A9=09!?="},
      {"one two three four five six seven eight nine ten eleven twelve thirteen",
       "=?UTF-8?Q?one_two_three_four_five_six_seven_?= "
       "=?UTF-8?Q?eight_nine_ten_eleven_twelve_thirteen?="},
      // 32 characters with the '_' stay in the chunk; 33 close it
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa b", "=?UTF-8?Q?aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa_b?="},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa b",
       "=?UTF-8?Q?aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa_?= =?UTF-8?Q?b?="},
      // escapes count as three characters; a blank that closes a chunk ends no later word
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9 ",
       "=?UTF-8?Q?=C3=A9=C3=A9=C3=A9=C3=A9=C3=A9=C3=A9_?="},
      // a run without blanks is one long word
      {"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
       "=?UTF-8?Q?"
       "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx?"
       "="},
  };
  for (const auto& c : cases)
    EXPECT_EQ(InlineEncode(c.Value, UTF_8, UTF_8), c.Expected) << c.Value;
}

TEST_P(WithAndWithoutIconv, InlineEncode_ConvertsAndNamesTheTargetCharset) {
  EXPECT_EQ(InlineEncode("caf\xC3\xA9", UTF_8, ISO_8859_1), "=?ISO-8859-1?Q?caf=E9?=");
  EXPECT_EQ(InlineEncode("\xC4\x85", UTF_8, ISO_8859_2), "=?ISO-8859-2?Q?=B1?=");
  EXPECT_EQ(InlineEncode("caf\xE9", ISO_8859_1, UTF_8), "=?UTF-8?Q?caf=C3=A9?=");
}

// What InlineEncode writes, InlineDecode reads back: the blank that closes a chunk stays inside
// it as '_', and the blank between words disappears.
TEST_P(WithAndWithoutIconv, InlineEncode_RoundTripsThroughInlineDecode) {
  struct {
    const char* Text;
    TMimeChar Charset;
  } cases[] = {
      {"Re: the quick brown fox jumps over the lazy dog, again and again", ISO_8859_1},
      {"Gr\xC3\xBC\xC3\x9F"
       "e aus K\xC3\xB6ln \xE2\x80\x93 und noch ein paar W\xC3\xB6rter mehr",
       UTF_8},
      {"Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 g\xC4\x99\xC5\x9Bl\xC4\x85 ja\xC5\xBA\xC5\x84 "
       "= ? _ \" ( ) , / : ; < > @ [ \\ ]",
       ISO_8859_2},
      {"  leading and trailing blanks  ", UTF_8},
      {"=?UTF-8?Q?looks_encoded?=", UTF_8},
  };
  for (const auto& c : cases)
    EXPECT_EQ(InlineDecode(InlineEncode(c.Text, UTF_8, c.Charset), UTF_8), c.Text) << c.Text;
}

// --- NeedInline, InlineCodeEx, InlineEmailEx ----------------------------------------------------

TEST(NeedInline, FlagsControlsEightBitAndSpecials) {
  EXPECT_FALSE(NeedInline(""));
  EXPECT_FALSE(NeedInline("Hello"));
  EXPECT_FALSE(NeedInline("a_b"));
  EXPECT_FALSE(NeedInline("plain words & more!"));
  EXPECT_TRUE(NeedInline("Re: x"));
  EXPECT_TRUE(NeedInline("caf\xC3\xA9"));
  EXPECT_TRUE(NeedInline("del\x7F"));
  EXPECT_TRUE(NeedInline("tab\there"));
  // Every printable ASCII byte needs encoding exactly when it is one of the specials.
  const std::string specials = "\"(),/:;<=>?@[\\]";
  for (int c = 32; c < 127; ++c) {
    const std::string text(1, static_cast<char>(c));
    EXPECT_EQ(NeedInline(text), specials.find(static_cast<char>(c)) != std::string::npos)
        << "byte " << c;
  }
}

TEST(InlineCodeEx, EncodesOnlyWhatNeedsItInTheFirstCharsetThatHoldsIt) {
  EXPECT_EQ(InlineCodeEx("Hello world", UTF_8), "Hello world");
  EXPECT_EQ(InlineCodeEx("snake_case", UTF_8), "snake_case");
  EXPECT_EQ(InlineCodeEx("Re: hello", UTF_8), "=?ISO-8859-1?Q?Re=3A_hello?=");
  EXPECT_EQ(InlineCodeEx("caf\xC3\xA9", UTF_8), "=?ISO-8859-1?Q?caf=E9?=");
  EXPECT_EQ(InlineCodeEx("caf\xE9", ISO_8859_1), "=?ISO-8859-1?Q?caf=E9?=");
  EXPECT_EQ(InlineCodeEx("\xC5\xBC\xC3\xB3\xC5\x82w", UTF_8), "=?ISO-8859-2?Q?=BF=F3=B3w?=");
  EXPECT_EQ(InlineCode("caf\xC3\xA9"), InlineCodeEx("caf\xC3\xA9", GetCurCP()));
}

TEST(InlineCodeEx, RoundTripsScriptsOutsideLatin) {
  const char* texts[] = {
      "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\xBC\xD0\xB8\xD1\x80", // Cyrillic
      "\xCE\x93\xCE\xB5\xCE\xB9\xCE\xAC",                                          // Greek
      "\xE3\x81\xA6\xE3\x81\x99\xE3\x81\xA8 \xE3\x83\xA1\xE3\x83\xBC\xE3\x83\xAB", // Japanese
  };
  for (const char* text : texts) {
    const std::string coded = InlineCodeEx(text, UTF_8);
    EXPECT_EQ(coded.rfind("=?", 0), 0u) << coded;
    EXPECT_EQ(InlineDecode(coded, UTF_8), text) << coded;
  }
}

TEST(InlineEmailEx, QuotesTheEncodedDisplayName) {
  struct {
    const char* Value;
    const char* Expected;
  } cases[] = {
      {"john@example.com", "john@example.com"},
      {"<john@example.com>", "john@example.com"},
      {"John <john@example.com>", "\"John\" <john@example.com>"},
      {"\"John Smith\" <john@example.com>", "\"John Smith\" <john@example.com>"},
      {"john@example.com (John)", "\"John\" <john@example.com (John)>"},
      {"J\xC3\xBCrgen <j@example.com>", "\"=?ISO-8859-1?Q?J=FCrgen?=\" <j@example.com>"},
      {"\"Smith, John\" <john@example.com>",
       "\"=?ISO-8859-1?Q?Smith=2C_John?=\" <john@example.com>"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(InlineEmailEx(c.Value, UTF_8), c.Expected) << c.Value;
  EXPECT_EQ(InlineEmail("J\xC3\xBCrgen <j@example.com>"),
            InlineEmailEx("J\xC3\xBCrgen <j@example.com>", GetCurCP()));
}

} // namespace
} // namespace netloom
