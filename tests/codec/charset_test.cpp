#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/codec/charset.h"
#include "net/codec/iconv_binding.h"
#include "tests/codec/byte_order_mark_cases.h"
#include "tests/support/iconv_switch.h"

namespace netloom {
namespace {

using namespace std::string_literals;

using netloom_test::ByteOrderCases;
using netloom_test::TByteOrderCase;
using netloom_test::TIconvSwitch;

class BuiltInPath : public ::testing::Test {
  TIconvSwitch FSwitch{true};
};

class LibraryPath : public ::testing::Test {
  TIconvSwitch FSwitch{false};
};

std::string ReadDataFile(const std::string& name) {
  std::ifstream in(std::string(NETLOOM_TEST_DATA_DIR) + "/charset/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Ucs2(std::u16string_view text) {
  return WideToString(text);
}

// --- names --------------------------------------------------------------------------------------

TEST(CharsetNames, TableHoldsTheEntriesInOrder) {
  ASSERT_EQ(IconvArr.size(), 113u);
  struct TCase {
    size_t Index; // 1-based, as the entries are counted
    TMimeChar CharSet;
    const char* FirstName;
  };
  const TCase cases[] = {
      {1, ISO_8859_1, "ISO-8859-1"}, {2, UTF_8, "UTF-8"},
      {4, UCS_2, "UCS-2BE"},         {15, UTF_7, "UNICODE-1-1-UTF-7"},
      {18, ISO_8859_1, "US-ASCII"},  {44, ISO_8859_1, "850"},
      {79, EUC_JP, "EUC-JP"},        {85, GB2312, "CN-GB"},
      {99, ISO_8859_1, "437"},       {102, CP852, "852"},
      {113, CP1125, "CP1125"},
  };
  for (const TCase& c : cases) {
    const TIconvEntry& entry = IconvArr[c.Index - 1];
    EXPECT_EQ(entry.CharSet, c.CharSet) << c.Index;
    EXPECT_TRUE(std::string_view(entry.CharName).starts_with(std::string(c.FirstName) + " ") ||
                std::string_view(entry.CharName) == c.FirstName)
        << c.Index;
  }
  for (const TIconvEntry& entry : IconvArr) {
    const std::string_view names = entry.CharName;
    EXPECT_EQ(names.find("  "), std::string_view::npos) << names;
    for (char c : names)
      EXPECT_FALSE(c >= 'a' && c <= 'z') << names;
  }
}

TEST(CharsetNames, GetCPFromID) {
  struct TCase {
    const char* Name;
    TMimeChar Expected;
  };
  const TCase cases[] = {
      {"utf-8", UTF_8},
      {"UTF8", UTF_8},
      {"utf8", UTF_8},
      {"iso-8859-2", ISO_8859_2},
      {"latin2", ISO_8859_2},
      {"ISO-8859-15", ISO_8859_15},
      {"windows-1250", CP1250},
      {"UCS-4LE", UCS_4LE},
      {"UTF-32LE", UTF_32LE},
      {"ks_c_5601-1987", ISO_IR_149},
      {"Shift_JIS", SHIFT_JIS},
      {"iso-2022-jp", ISO_2022_JP},
      {"big5-hkscs", BIG5_HKSCS},
      {"unicode-1-1-utf-7", UTF_7},
      // Read as ISO 8859-1 by their own table entries.
      {"us-ascii", ISO_8859_1},
      {"850", ISO_8859_1},
      {"437", ISO_8859_1},
      // Kamenicky and the modified UTF-7 are found anywhere in the name.
      {"kamenicky", CP895},
      {"x-Kamenicky-cs", CP895},
      {"cp895", CP895},
      {"CP-895", CP895},
      {"mUTF-7", UTF_7mod},
      {"x-mutf-7", UTF_7mod},
      // Everything else must be a whole name of an entry.
      {"x-unknown", ISO_8859_1},
      {"", ISO_8859_1},
      {"UTF-8 ", ISO_8859_1},
      {"LATIN", ISO_8859_1},
      {"UTF-8 UTF8", ISO_8859_1},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(GetCPFromID(c.Name), c.Expected) << c.Name;
}

TEST(CharsetNames, GetIDFromCP) {
  EXPECT_EQ(GetIDFromCP(UTF_8), "UTF-8");
  EXPECT_EQ(GetIDFromCP(UCS_2), "ISO-10646-UCS-2");
  EXPECT_EQ(GetIDFromCP(CP895), "CP-895");
  EXPECT_EQ(GetIDFromCP(UTF_7mod), "mUTF-7");
  EXPECT_EQ(GetIDFromCP(UTF_7), "UNICODE-1-1-UTF-7");
  EXPECT_EQ(GetIDFromCP(CP852), "852");
  EXPECT_EQ(GetIDFromCP(ISO_2022_JP), "ISO-2022-JP");
  EXPECT_EQ(GetIDFromCP(static_cast<TMimeChar>(500)), "ISO-8859-1");
  EXPECT_EQ(GetIconvIDFromCP(CP895), "ISO-8859-1");
  // Every identifier's written name reads back as that identifier.
  for (int id = 0; id < MimeCharCount; ++id) {
    const auto charSet = static_cast<TMimeChar>(id);
    EXPECT_EQ(GetCPFromID(GetIDFromCP(charSet)), charSet) << GetIDFromCP(charSet);
  }
}

TEST(CharsetNames, TableLookupsMatchWholeNamesOnly) {
  EXPECT_TRUE(FindIconvID("UTF8", "UTF-8 UTF8"));
  EXPECT_TRUE(FindIconvID("UTF-8", "UTF-8 UTF8"));
  EXPECT_FALSE(FindIconvID("UTF", "UTF-8 UTF8"));
  EXPECT_FALSE(FindIconvID("", "UTF-8 UTF8"));
  EXPECT_FALSE(FindIconvID("utf8", "UTF-8 UTF8"));
  EXPECT_EQ(GetCPFromIconvID("EUCKR"), EUC_KR);
  EXPECT_EQ(GetCPFromIconvID("euckr"), ISO_8859_1); // the caller upper-cases
  EXPECT_EQ(GetCurCP(), UTF_8);
  EXPECT_EQ(GetCurOEMCP(), UTF_8);
}

TEST(CharsetNames, FixedSets) {
  auto members = [](const TMimeSetChar& set) {
    std::vector<int> ids;
    for (int id = 0; id < MimeCharCount; ++id)
      if (set.Contains(static_cast<TMimeChar>(id))) ids.push_back(id);
    return ids;
  };
  EXPECT_EQ(members(SetTwo), (std::vector<int>{UCS_2, UTF_7, UTF_7mod, UCS_2LE}));
  EXPECT_EQ(members(SetFour), (std::vector<int>{UCS_4, UTF_8, UCS_4LE}));
  EXPECT_EQ(members(SetLE), (std::vector<int>{UCS_2LE, UCS_4LE}));
  EXPECT_EQ(members(NoIconvChars), (std::vector<int>{CP895, UTF_7mod}));
  EXPECT_EQ(members(IdealCharsets),
            (std::vector<int>{ISO_8859_1, ISO_8859_2, ISO_8859_3, ISO_8859_4, ISO_8859_5,
                              ISO_8859_6, ISO_8859_7, ISO_8859_8, ISO_8859_9, ISO_8859_10, KOI8_R,
                              KOI8_U, ISO_2022_JP, GB2312, EUC_TW, EUC_KR}));
  const std::vector<int> iconvOnly = members(IconvOnlyChars);
  ASSERT_EQ(iconvOnly.size(), static_cast<size_t>(CP1125 - UTF_16 + 1));
  EXPECT_EQ(iconvOnly.front(), UTF_16);
  EXPECT_EQ(iconvOnly.back(), CP1125);
  EXPECT_FALSE(SetTwo.Contains(static_cast<TMimeChar>(-1)));
  EXPECT_FALSE(SetTwo.Contains(static_cast<TMimeChar>(MimeCharCount)));
}

// --- algorithmic converters ---------------------------------------------------------------------

TEST(CharsetUtf8, UTF8toUCS4DecodesLaxly) {
  struct TCase {
    std::string In;
    std::string Out;
  };
  const TCase cases[] = {
      {"A", "\0\0\0A"s},
      {"\xC3\xA9", "\0\0\0\xE9"s},
      {"\xE2\x82\xAC", "\0\0\x20\xAC"s},
      {"\xF0\x9F\x98\x80", "\0\x01\xF6\x00"s},
      // An ISO 8859-1 e-acute followed by ASCII: the lead byte's four bits alone.
      {"\xE9X", "\0\0\0\x09\0\0\0X"s},
      // Overlong and truncated forms are not checked.
      {"\xC0\x80", "\0\0\0\0"s},
      {"\xE2\x82", "\0\0\0\x82"s},
      // Every following continuation byte is taken, however many there are.
      {"\xC3\xA9\x80", "\0\0\x3A\x40"s},
      // A stray continuation byte, 0xFE and 0xFF lead with no bits of their own.
      {"\x80", "\0\0\0\0"s},
      {"\xBF\xBF", "\0\0\0\x3F"s},
      {"\xFF\x81", "\0\0\0\x01"s},
      {"\xFC\x84\x80\x80\x80\x80", "\x04\0\0\0"s},
      {"", ""},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(UTF8toUCS4(c.In), c.Out) << testing::PrintToString(c.In);
}

TEST(CharsetUtf8, UCS4toUTF8UsesTheFewestBytes) {
  struct TCase {
    std::string In;
    std::string Out;
  };
  const TCase cases[] = {
      {"\0\0\0A"s, "A"},
      {"\0\0\0\0"s, "\0"s},
      {"\0\0\0\x80"s, "\xC2\x80"},
      {"\0\0\x07\xFF"s, "\xDF\xBF"},
      {"\0\0\x08\x00"s, "\xE0\xA0\x80"},
      {"\0\0\xD8\x00"s, "\xED\xA0\x80"}, // a surrogate is written like any value
      {"\0\0\xFF\xFF"s, "\xEF\xBF\xBF"},
      {"\0\x01\0\0"s, "\xF0\x90\x80\x80"},
      {"\0\x10\xFF\xFF"s, "\xF4\x8F\xBF\xBF"},
      {"\0\x20\0\0"s, "\xF8\x88\x80\x80\x80"},
      {"\x7F\xFF\xFF\xFF"s, "\xFD\xBF\xBF\xBF\xBF\xBF"},
      {"\0\0\0A\0\0"s, "A"}, // an incomplete last unit is ignored
  };
  for (const TCase& c : cases)
    EXPECT_EQ(UCS4toUTF8(c.In), c.Out) << testing::PrintToString(c.In);
  // Every 16-bit value but the surrogates survives the trip through UTF-8.
  std::string ucs4;
  for (uint32_t code = 0; code < 0x10000; ++code) {
    if (code >= 0xD800 && code < 0xE000) continue;
    ucs4 += "\0\0"s;
    ucs4 += static_cast<char>(code >> 8);
    ucs4 += static_cast<char>(code);
  }
  EXPECT_EQ(UTF8toUCS4(UCS4toUTF8(ucs4)), ucs4);
}

TEST(CharsetUtf7, UTF7toUCS2) {
  struct TCase {
    std::string In;
    bool Modified;
    std::u16string Out;
  };
  const TCase cases[] = {
      {"Hi +AKM-1", false, u"Hi \u00A31"},
      {"+-", false, u"+"},
      {"a+", false, u"a+"},
      {"+!", false, u"+!"},
      {"A+ImIDkQ.", false, u"A\u2262\u0391."}, // RFC 2152: the '.' ends the run and stays
      {"Hi Mom -+Jjo--!", false, u"Hi Mom -\u263A-!"},
      {"+ZeVnLIqe-", false, u"\u65E5\u672C\u8A9E"},
      {"+AKM", false, u"\u00A3"},
      {"+AKM=x", false, u"\u00A3=x"},
      {"+AKMA-x", false, u"+AKMAx"}, // three bytes: not whole units, kept as written
      {"+A-x", false, u"x"},         // no whole byte: nothing
      {"caf\xE9", false, u"caf\u00E9"},
      {"&AKM-", true, u"\u00A3"},
      {"&-", true, u"&"},
      {"+AKM-", true, u"+AKM-"},
      {"&ZeVnLIqe-", true, u"\u65E5\u672C\u8A9E"},
      {"&,,8-", true, u"\uFFFF"},
      {"&//8-", true, u"&//8-"},
      {"&A-", true, u"&A"}, // strict decoding gives one byte: kept as written
  };
  for (const TCase& c : cases)
    EXPECT_EQ(StringToWide(UTF7toUCS2(c.In, c.Modified)), c.Out)
        << c.In << (c.Modified ? " (modified)" : "");
}

TEST(CharsetUtf7, UCS2toUTF7) {
  struct TCase {
    std::u16string In;
    bool Modified;
    std::string Out;
  };
  const TCase cases[] = {
      {u"\u00A3", false, "+AKM-"},
      {u"a+b", false, "a+-b"},
      {u"a&b", false, "a&b"},
      {u"a&b", true, "a&-b"},
      {u"\u65E5\u672C\u8A9E.", false, "+ZeVnLIqe-."},
      {u"\u65E5\u672C\u8A9E", true, "&ZeVnLIqe-"},
      {u"\uFFFF", false, "+//8-"},
      {u"\uFFFF", true, "&,,8-"},
      {u"x\u00E9y\u00E8", false, "x+AOk-y+AOg-"},
      {u"", false, ""},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(UCS2toUTF7(Ucs2(c.In), c.Modified), c.Out) << c.Out;
  // A trailing odd byte is no unit.
  EXPECT_EQ(UCS2toUTF7("\0A\x01"s, false), "A");
}

// --- units and helpers --------------------------------------------------------------------------

TEST(CharsetUnits, ReadMultiAndWriteMulti) {
  struct TCase {
    std::string In;
    int Multi;
    bool LittleEndian;
    uint8_t B1, B2, B3, B4;
  };
  const TCase cases[] = {
      {"\x41", 1, false, 0x41, 0, 0, 0},
      {"\x12\x34", 2, false, 0x34, 0x12, 0, 0},
      {"\x12\x34", 2, true, 0x12, 0x34, 0, 0},
      {"\x12\x34\x56\x78", 4, false, 0x78, 0x56, 0x34, 0x12},
      {"\x12\x34\x56\x78", 4, true, 0x12, 0x34, 0x56, 0x78},
      {"\x12", 2, false, 0, 0x12, 0, 0},
      {"\x12\x34\x56", 4, true, 0x12, 0x34, 0x56, 0},
  };
  for (const TCase& c : cases) {
    size_t index = 0;
    uint8_t b1 = 9, b2 = 9, b3 = 9, b4 = 9;
    ReadMulti(c.In, index, c.Multi, c.LittleEndian, b1, b2, b3, b4);
    EXPECT_EQ(index, static_cast<size_t>(c.Multi));
    EXPECT_EQ((std::vector<int>{b1, b2, b3, b4}), (std::vector<int>{c.B1, c.B2, c.B3, c.B4}))
        << testing::PrintToString(c.In);
    if (c.In.size() == static_cast<size_t>(c.Multi)) {
      EXPECT_EQ(WriteMulti(b1, b2, b3, b4, c.Multi, c.LittleEndian), c.In);
    }
  }
  // Past the end the index still advances and the bytes read as zero.
  size_t index = 6;
  uint8_t b1 = 9, b2 = 9, b3 = 9, b4 = 9;
  ReadMulti("abc", index, 4, false, b1, b2, b3, b4);
  EXPECT_EQ(index, 10u);
  EXPECT_EQ(b1 | b2 | b3 | b4, 0);
}

TEST(CharsetUnits, ReplaceUnicodeTakesTheFirstPair) {
  EXPECT_EQ(ReplaceUnicode(0x010D, Replace_Czech), 'c');
  EXPECT_EQ(ReplaceUnicode('x', Replace_Czech), 'x');
  EXPECT_EQ(ReplaceUnicode(0, Replace_None), 0);
  EXPECT_EQ(ReplaceUnicode(5, {5, 6, 5, 7}), 6);
  EXPECT_EQ(ReplaceUnicode(7, {5, 6, 7}), 7); // a lone last value is no pair
}

TEST(CharsetUnits, NeedCharsetConversion) {
  EXPECT_FALSE(NeedCharsetConversion(""));
  EXPECT_FALSE(NeedCharsetConversion("plain\tASCII\r\n~"));
  EXPECT_TRUE(NeedCharsetConversion("a\0b"s));
  EXPECT_TRUE(NeedCharsetConversion("caf\xC3\xA9"));
  EXPECT_TRUE(NeedCharsetConversion("\x80"));
}

TEST(CharsetUnits, ByteOrderMarks) {
  EXPECT_EQ(GetBOM(UCS_2), "\xFE\xFF");
  EXPECT_EQ(GetBOM(UCS_4), "\0\0\xFE\xFF"s);
  EXPECT_EQ(GetBOM(UTF_8), "\xEF\xBB\xBF");
  EXPECT_EQ(GetBOM(UCS_2LE), "\xFF\xFE");
  EXPECT_EQ(GetBOM(UCS_4LE), "\xFF\xFE\0\0"s);
  EXPECT_EQ(GetBOM(ISO_8859_1), "");
  EXPECT_EQ(GetBOM(UTF_16), "");
  EXPECT_EQ(GetBOM(UTF_7), "");
}

TEST(CharsetUnits, WideStrings) {
  EXPECT_EQ(StringToWide("\0A\x26\x3A"s), u"A\u263A");
  EXPECT_EQ(StringToWide("\0A\x26"s), u"A");
  EXPECT_EQ(WideToString(u"A\u263A"), "\0A\x26\x3A"s);
  EXPECT_EQ(WideToString(u""), "");
}

// --- conversion on the built-in path ------------------------------------------------------------

TEST(CharsetConversionAnyPath, SameCharsetIsReturnedUnchanged) {
  const std::string bytes = "\xFF\xFE\xC0\x80\xED\xA0\x80 not UTF-8 \x00\xE9"s;
  for (bool disable : {true, false}) {
    TIconvSwitch path(disable);
    EXPECT_EQ(CharsetConversion(bytes, UTF_8, UTF_8), bytes);
    EXPECT_EQ(CharsetConversion(bytes, SHIFT_JIS, SHIFT_JIS), bytes);
    // A transform table means a real conversion.
    EXPECT_EQ(CharsetConversionEx("\xC3\xA1\xFF", UTF_8, UTF_8, Replace_Czech),
              disable ? "a\0"s : "a"s); // 0xFF: no bits of its own, or skipped
  }
}

TEST_F(BuiltInPath, SingleByteCodePagesToUTF8AndBack) {
  struct TCase {
    std::string Bytes;
    TMimeChar CharSet;
    std::string Utf8;
  };
  const TCase cases[] = {
      {"\xB1\xE6", ISO_8859_2, "\xC4\x85\xC4\x87"},
      {"\xC0\xE1", CP1251, "\xD0\x90\xD0\xB1"},
      {"\x80", CP1252, "\xE2\x82\xAC"},
      {"\xA4", ISO_8859_15, "\xE2\x82\xAC"},
      {"\xE1", KOI8_R, "\xD0\x90"},
      {"\x87\xA8", CP895, "\xC4\x8D\xC5\xA1"},
      {"\x9F\xD8", CP852, "\xC4\x8D\xC4\x9B"},
      {"plain", ISO_8859_2, "plain"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(CharsetConversion(c.Bytes, c.CharSet, UTF_8), c.Utf8) << GetIDFromCP(c.CharSet);
    EXPECT_EQ(CharsetConversion(c.Utf8, UTF_8, c.CharSet), c.Bytes) << GetIDFromCP(c.CharSet);
  }
  // An undefined byte reads as U+FFFD.
  EXPECT_EQ(CharsetConversion("\xA5", ISO_8859_3, UTF_8), "\xEF\xBF\xBD");
}

TEST_F(BuiltInPath, MissingCharactersBecomeUnderscoreOrAreDropped) {
  const std::string euro = "\xE2\x82\xAC";
  EXPECT_EQ(CharsetConversion(euro, UTF_8, ISO_8859_1), "_");
  EXPECT_EQ(CharsetConversion(euro, UTF_8, CP1252), "\x80");
  EXPECT_EQ(CharsetConversionTrans("a" + euro + "b", UTF_8, ISO_8859_1, Replace_None, false), "ab");
  // Code pages without a table of their own write ISO 8859-1.
  EXPECT_EQ(CharsetConversion("\xC3\xA9\xE3\x81\x82", UTF_8, SHIFT_JIS), "\xE9_");
}

TEST_F(BuiltInPath, TransformTableReplacesBeforeWriting) {
  const std::string czech = "P\xC5\x99\xC3\xADli\xC5\xA1 \xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD "
                            "k\xC5\xAF\xC5\x88 \xC3\x9A\xC5\xAEL";
  EXPECT_EQ(CharsetConversionEx(czech, UTF_8, ISO_8859_1, Replace_Czech),
            "Prilis zlutoucky kun UUL");
  EXPECT_EQ(CharsetConversionEx(czech, UTF_8, UTF_8, Replace_Czech), "Prilis zlutoucky kun UUL");
}

TEST_F(BuiltInPath, LibraryOnlyCharsetsPassThroughAsLatin1) {
  // Shift_JIS for "あい": each byte above 127 becomes a two-byte UTF-8 sequence.
  EXPECT_EQ(CharsetConversion("\x82\xA0\x82\xA2", SHIFT_JIS, UTF_8),
            "\xC2\x82\xC2\xA0\xC2\x82\xC2\xA2");
  // A 7-bit encoding keeps its escape sequences.
  const std::string jis = ReadDataFile("ja.iso-2022-jp");
  EXPECT_EQ(CharsetConversion(jis, ISO_2022_JP, UTF_8), jis);
  // UTF-16 too is read byte by byte.
  EXPECT_EQ(CharsetConversion("\xFE\xFF\0A"s, UTF_16, UTF_8), "\xC3\xBE\xC3\xBF\0A"s);
}

TEST_F(BuiltInPath, ByteOrderMarksAreDroppedOrSwitchTheOrder) {
  struct TCase {
    std::string In;
    TMimeChar CharSet;
    std::string Latin1;
  };
  const TCase cases[] = {
      {"\xFE\xFF\0A\0B"s, UCS_2, "AB"},
      {"\xFF\xFE"
       "A\0B\0"s,
       UCS_2, "AB"}, // read in the wrong order: switch
      {"\xFF\xFE"
       "A\0B\0"s,
       UCS_2LE, "AB"},
      {"\xFE\xFF\0A\0B"s, UCS_2LE, "AB"}, // switch to big-endian
      {"\0A\xFE\xFF\0B"s, UCS_2, "AB"},   // a mark inside the text is dropped too
      {"\0A\xFF\xFE"
       "B\0"s,
       UCS_2, "AB"},
      {"\0\0\xFE\xFF\0\0\0A"s, UCS_4, "A"},
      {"\0\0\xFF\xFE"
       "A\0\0\0"s,
       UCS_4, "A"},
      // Marks are looked for only where the two high bytes are zero: a little-endian mark read
      // big-endian is U+FFFE0000, cut to U+0000, and so is the 'A' after it.
      {"\xFF\xFE\0\0"
       "A\0\0\0"s,
       UCS_4, "\0\0"s},
      {"\xFF\xFE\0\0"
       "A\0\0\0"s,
       UCS_4LE, "A"},
      {"\xEF\xBB\xBF"
       "A"s,
       UTF_8, "A"},
      // U+FFFE in UTF-8 switches the UCS-4 units to little-endian: 'A' then reads as 0x41000000
      // and keeps its low 16 bits.
      {"\xEF\xBF\xBE"
       "A"s,
       UTF_8, "\0"s},
      {"+/v8-A"s, UTF_7, "A"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(CharsetConversion(c.In, c.CharSet, ISO_8859_1), c.Latin1)
        << GetIDFromCP(c.CharSet) << " " << testing::PrintToString(c.In);
}

TEST_F(BuiltInPath, UnitsOfUCS2AndUCS4) {
  const std::string text = "A\xC3\xA9\xE2\x82\xAC";
  EXPECT_EQ(CharsetConversion(text, UTF_8, UCS_2), "\0A\0\xE9\x20\xAC"s);
  EXPECT_EQ(CharsetConversion(text, UTF_8, UCS_2LE), "A\0\xE9\0\xAC\x20"s);
  EXPECT_EQ(CharsetConversion(text, UTF_8, UCS_4), "\0\0\0A\0\0\0\xE9\0\0\x20\xAC"s);
  EXPECT_EQ(CharsetConversion(text, UTF_8, UCS_4LE), "A\0\0\0\xE9\0\0\0\xAC\x20\0\0"s);
  EXPECT_EQ(CharsetConversion("\0A\0\xE9\x20\xAC"s, UCS_2, UCS_4LE),
            "A\0\0\0\xE9\0\0\0\xAC\x20\0\0"s);
  // A short last unit reads with zero bytes for those missing.
  EXPECT_EQ(CharsetConversion("\0A\x01"s, UCS_2, UCS_2LE), "A\0\0\x01"s);
}

TEST_F(BuiltInPath, CharactersBeyondTheBmpAreTruncated) {
  // U+1F600 keeps its low 16 bits: U+F600.
  EXPECT_EQ(CharsetConversion("\xF0\x9F\x98\x80", UTF_8, UCS_2), "\xF6\x00"s);
  EXPECT_EQ(CharsetConversion("\xF0\x9F\x98\x80", UTF_8, UTF_7), "+9gA-");
  EXPECT_EQ(CharsetConversion("\0\x01\xF6\x00"s, UCS_4, UTF_8), "\xEF\x98\x80");
}

TEST_F(BuiltInPath, Utf7) {
  EXPECT_EQ(CharsetConversion("Hi +AKM-1", UTF_7, UTF_8), "Hi \xC2\xA3"
                                                          "1");
  EXPECT_EQ(CharsetConversion("\xC2\xA3", UTF_8, UTF_7), "+AKM-");
  EXPECT_EQ(CharsetConversion("&AOk-t&AOk-", UTF_7mod, ISO_8859_1), "\xE9t\xE9");
  EXPECT_EQ(CharsetConversion("Entw\xFCrfe & Co", ISO_8859_1, UTF_7mod), "Entw&APw-rfe &- Co");
  const std::string japanese = ReadDataFile("ja.utf8");
  EXPECT_EQ(CharsetConversion(CharsetConversion(japanese, UTF_8, UTF_7), UTF_7, UTF_8), japanese);
}

TEST_F(BuiltInPath, IdealCharsetCoding) {
  EXPECT_EQ(IdealCharsetCoding("plain text", UTF_8, IdealCharsets), ISO_8859_1);
  EXPECT_EQ(IdealCharsetCoding("P\xC5\x99\xC3\xADli\xC5\xA1", UTF_8, IdealCharsets), ISO_8859_2);
  EXPECT_EQ(IdealCharsetCoding("\xD0\x9F\xD1\x80\xD0\xB8", UTF_8, IdealCharsets), ISO_8859_5);
  // No candidate is loss-free: the one that keeps the most wins, the first of equals.
  const std::string mixed = "\xCE\xB1\xCE\xB2\xCE\xB3 \xD0\x96"; // three Greek, one Cyrillic
  EXPECT_EQ(IdealCharsetCoding(mixed, UTF_8, {ISO_8859_5, ISO_8859_7}), ISO_8859_7);
  EXPECT_EQ(IdealCharsetCoding(mixed, UTF_8, {CP1251, ISO_8859_5}), ISO_8859_5);
  EXPECT_EQ(IdealCharsetCoding(mixed, UTF_8, {}), ISO_8859_1);
  // Only the first 1024 bytes are looked at.
  EXPECT_EQ(IdealCharsetCoding(std::string(1024, 'a') + "\xC5\x99", UTF_8, IdealCharsets),
            ISO_8859_1);
}

// --- conversion through the library -------------------------------------------------------------

TEST_F(LibraryPath, KnowsTheNamesOfAsianMailCharsets) {
  ASSERT_TRUE(InitIconvInterface());
  EXPECT_TRUE(IsIconvLoaded());
  // The names written for the character sets that mail in Asian languages uses are all known.
  for (TMimeChar id : {ISO_2022_JP, SHIFT_JIS, CP932,  EUC_JP,     ISO_2022_JP2, GB2312, CP936,
                       GB18030,     BIG5,      CP950,  BIG5_HKSCS, EUC_TW,       EUC_KR, CP949,
                       ISO_2022_KR, UTF_16,    UTF_32, KOI8_U,     ISO_8859_16,  TIS620}) {
    TIconvHandle cd = IconvOpenIgnore("UCS-2BE", GetIDFromCP(id));
    EXPECT_NE(cd, IconvInvalid) << GetIDFromCP(id);
    IconvClose(cd);
  }
}

// Korean mail labelled ks_c_5601-1987 is written in Windows code page 949; the C library knows
// the name only as the bare KS C 5601 set and would leave it to the Latin-1 fallback.
TEST_F(LibraryPath, KoreanMailLabelledKsc5601ReadsAsCodePage949) {
  const std::string photo = "\xEC\x82\xAC\xEC\xA7\x84"; // U+C0AC U+C9C4
  EXPECT_EQ(GetCPFromID("ks_c_5601-1987"), ISO_IR_149);
  EXPECT_EQ(CharsetConversion("\xBB\xE7\xC1\xF8", ISO_IR_149, UTF_8), photo);
  EXPECT_EQ(CharsetConversion(photo, UTF_8, ISO_IR_149), "\xBB\xE7\xC1\xF8");
  // Macintosh sets the C library spells with a hyphen.
  EXPECT_EQ(CharsetConversion("\x88", MACCE, UTF_8), "\xC4\x85"); // a with ogonek
}

// Text labelled UTF-16BE is held as UTF_16 and handed to the library as "UTF-16", which the C
// library reads little-endian when the text has no mark. The second round runs on the
// converters kept from the first, which must not remember the order of an earlier text.
TEST_F(LibraryPath, Utf16AndUtf32AreReadByTheirMarkElseBigEndian) {
  EXPECT_EQ(GetCPFromID("utf-16be"), UTF_16);
  EXPECT_EQ(GetCPFromID("UTF-32BE"), UTF_32);
  for (int round = 0; round < 2; ++round) {
    for (const TByteOrderCase& c : ByteOrderCases)
      EXPECT_EQ(CharsetConversion(c.In, c.Unit == 2 ? UTF_16 : UTF_32, UTF_8), c.Utf8)
          << "round " << round << " " << testing::PrintToString(c.In);
  }
}

// Written text carries a mark (in the library's order), so it reads back whatever that order.
TEST_F(LibraryPath, Utf16AndUtf32AreWrittenWithAMark) {
  const std::string text = "A\xC3\xA9\xE3\x81\x82";
  for (TMimeChar id : {UTF_16, UTF_32}) {
    const std::string written = CharsetConversion(text, UTF_8, id);
    const size_t unit = id == UTF_16 ? 2 : 4;
    ASSERT_EQ(written.size(), 4 * unit);
    const std::string mark = written.substr(0, unit);
    EXPECT_TRUE(mark == (id == UTF_16 ? "\xFE\xFF"s : "\0\0\xFE\xFF"s) ||
                mark == (id == UTF_16 ? "\xFF\xFE"s : "\xFF\xFE\0\0"s))
        << testing::PrintToString(written);
    EXPECT_EQ(CharsetConversion(written, id, UTF_8), text);
  }
}

// The C library's own skipping of invalid input reads past the end of the input for some
// converters; invalid input is skipped here instead, and the sanitizer build watches the reads.
TEST_F(LibraryPath, InvalidInputIsSkippedWithoutReadingPastTheEnd) {
  // An unmapped pair in code page 949: the lead byte goes, the rest reads as text.
  EXPECT_EQ(CharsetConversion("\xA2\xE8", CP949, UTF_8).find('\0'), std::string::npos);
  EXPECT_EQ(CharsetConversion("ab\xA2", CP949, UTF_8), "ab");
  // A lone shift-out in ISO-2022-CN-EXT.
  EXPECT_EQ(CharsetConversion("\x0E", ISO_2022_CNE, UTF_8), "");
  EXPECT_EQ(CharsetConversion("a\x0E", ISO_2022_CNE, UTF_8), "a");
  // Skipping goes by whole units of a wide source.
  EXPECT_EQ(CharsetConversion("\x00\xD8"
                              "A\0"s,
                              UTF_16LE, UTF_8),
            "A");
}

struct TSample {
  const char* Name;
  const char* Text;
  const char* Encoded;
  TMimeChar CharSet;
};

class LibrarySamples : public ::testing::TestWithParam<TSample> {
  TIconvSwitch FSwitch{false};
};

TEST_P(LibrarySamples, ConvertBothWaysLikeIconv) {
  const TSample& sample = GetParam();
  const std::string text = ReadDataFile(sample.Text);
  const std::string encoded = ReadDataFile(sample.Encoded);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(CharsetConversion(text, UTF_8, sample.CharSet), encoded);
  EXPECT_EQ(CharsetConversion(encoded, sample.CharSet, UTF_8), text);
  // Through UTF-16, both halves run in the library.
  EXPECT_EQ(CharsetConversion(CharsetConversion(encoded, sample.CharSet, UTF_16LE), UTF_16LE,
                              sample.CharSet),
            encoded);
}

INSTANTIATE_TEST_SUITE_P(
    Cjk, LibrarySamples,
    ::testing::Values(TSample{"Iso2022Jp", "ja.utf8", "ja.iso-2022-jp", ISO_2022_JP},
                      TSample{"ShiftJis", "ja.utf8", "ja.shift_jis", SHIFT_JIS},
                      TSample{"EucJp", "ja.utf8", "ja.euc-jp", EUC_JP},
                      TSample{"Gb2312", "zh_hans.utf8", "zh_hans.gb2312", GB2312},
                      TSample{"Big5", "zh_hant.utf8", "zh_hant.big5", BIG5},
                      TSample{"EucKr", "ko.utf8", "ko.euc-kr", EUC_KR}),
    [](const auto& sample) { return std::string(sample.param.Name); });

TEST_F(LibraryPath, InvalidInputIsSkipped) {
  // 0xFF is no Shift_JIS byte, 0x82 at the end starts a character that never comes.
  EXPECT_EQ(CharsetConversion("a\x82\xA0\xFF"
                              "b\x82",
                              SHIFT_JIS, UTF_8),
            "a\xE3\x81\x82"
            "b");
  // An undefined byte of a single-byte code page is skipped instead of read as U+FFFD.
  EXPECT_EQ(CharsetConversion("x\xA5y", ISO_8859_3, UTF_8), "xy");
}

TEST_F(LibraryPath, TransliterationAndItsAbsence) {
  const std::string text = "5\xE2\x82\xAC \xE3\x81\x82";
  EXPECT_EQ(CharsetConversion(text, UTF_8, ISO_8859_1), "5EUR ?");
  EXPECT_EQ(CharsetConversionTrans(text, UTF_8, ISO_8859_1, Replace_None, false), "5 ");
  EXPECT_EQ(CharsetConversion("\xE2\x82\xAC", UTF_8, CP1252), "\x80");
  EXPECT_EQ(CharsetConversionEx("\xC5\x99\xE2\x82\xAC", UTF_8, ISO_8859_1, Replace_Czech), "rEUR");
}

TEST_F(LibraryPath, NamesTheLibraryDoesNotKnowUseTheBuiltInHalf) {
  // Kamenicky and the modified UTF-7 are built in only; UCS-2 and UTF-7 are written under
  // names the C library does not know.
  EXPECT_EQ(CharsetConversion("\x87\xA8", CP895, UTF_8), "\xC4\x8D\xC5\xA1");
  EXPECT_EQ(CharsetConversion("\xC4\x8D", UTF_8, UTF_7mod), "&AQ0-");
  EXPECT_EQ(CharsetConversion("\xFF\xFE"
                              "A\0"s,
                              UCS_2, EUC_JP),
            "A");
  EXPECT_EQ(CharsetConversion("\xE3\x81\x82", UTF_8, UTF_7), "+MEI-");
  EXPECT_EQ(CharsetConversion("+MEI-", UTF_7, SHIFT_JIS), "\x82\xA0");
}

TEST_F(LibraryPath, OutputGrowsAsFarAsTheTargetNeeds) {
  // Every kana between ASCII letters costs two escape sequences.
  std::string text, expected;
  for (int k = 0; k < 1000; ++k) {
    text += "a\xE3\x81\x82";
    expected += "a\x1B$B$\"\x1B(B";
  }
  EXPECT_EQ(CharsetConversion(text, UTF_8, ISO_2022_JP), expected);
  const std::string utf32 = CharsetConversion(std::string(1000, 'a'), ISO_8859_1, UTF_32LE);
  ASSERT_EQ(utf32.size(), 4000u);
  EXPECT_EQ(utf32.substr(3996), "a\0\0\0"s);
}

TEST_F(LibraryPath, SurrogatesInThePivotAreLeftToTheLibrary) {
  // The built-in reader passes a lone surrogate of UCS-2 on; the library skips it, where the
  // built-in writer would give it three bytes.
  EXPECT_EQ(CharsetConversion("\xD8\x00\0A"s, UCS_2, UTF_8), "A");
  TIconvSwitch builtIn(true);
  EXPECT_EQ(CharsetConversion("\xD8\x00\0A"s, UCS_2, UTF_8), "\xED\xA0\x80"
                                                             "A");
}

TEST_F(LibraryPath, IdealCharsetCoding) {
  EXPECT_EQ(IdealCharsetCoding("plain text", UTF_8, IdealCharsets), ISO_8859_1);
  EXPECT_EQ(IdealCharsetCoding(ReadDataFile("ja.utf8"), UTF_8, IdealCharsets), ISO_2022_JP);
  EXPECT_EQ(IdealCharsetCoding(ReadDataFile("ko.utf8"), UTF_8, IdealCharsets), EUC_KR);
}

} // namespace
} // namespace netloom
