// The built-in code page tables, checked against the C library's iconv(3) byte by byte in both
// directions, and the transform tables.
#include <cerrno>
#include <fstream>
#include <iconv.h>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/codec/charset.h"
#include "tests/support/iconv_switch.h"

namespace netloom {
namespace {

using namespace std::string_literals;

using netloom_test::TIconvSwitch;

// One strict conversion with the C library's iconv, including the final return to the initial
// state; nothing when the converter rejects any of the input.
std::optional<std::string> Glibc(const char* to, const char* from, std::string_view in) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    ADD_FAILURE() << "the C library does not know " << from << " or " << to;
    return std::nullopt;
  }
  std::string out(in.size() * 8 + 16, '\0');
  char* inPtr = const_cast<char*>(in.data());
  size_t inLeft = in.size();
  char* outPtr = out.data();
  size_t outLeft = out.size();
  const bool ok = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1) &&
                  iconv(cd, nullptr, nullptr, &outPtr, &outLeft) != static_cast<size_t>(-1);
  iconv_close(cd);
  if (!ok) return std::nullopt;
  out.resize(out.size() - outLeft);
  return out;
}

std::string Unit(uint16_t value) {
  return std::string{static_cast<char>(value >> 8), static_cast<char>(value & 0xFF)};
}

struct TCodePage {
  TMimeChar CharSet;
  const TCodePageTable* Table;
  const char* GlibcName; // nullptr for Kamenicky, which the C library lacks
};

const TCodePage CodePages[] = {
    {ISO_8859_1, &CharISO_8859_1, "ISO-8859-1"},
    {ISO_8859_2, &CharISO_8859_2, "ISO-8859-2"},
    {ISO_8859_3, &CharISO_8859_3, "ISO-8859-3"},
    {ISO_8859_4, &CharISO_8859_4, "ISO-8859-4"},
    {ISO_8859_5, &CharISO_8859_5, "ISO-8859-5"},
    {ISO_8859_6, &CharISO_8859_6, "ISO-8859-6"},
    {ISO_8859_7, &CharISO_8859_7, "ISO-8859-7"},
    {ISO_8859_8, &CharISO_8859_8, "ISO-8859-8"},
    {ISO_8859_9, &CharISO_8859_9, "ISO-8859-9"},
    {ISO_8859_10, &CharISO_8859_10, "ISO-8859-10"},
    {ISO_8859_13, &CharISO_8859_13, "ISO-8859-13"},
    {ISO_8859_14, &CharISO_8859_14, "ISO-8859-14"},
    {ISO_8859_15, &CharISO_8859_15, "ISO-8859-15"},
    {CP1250, &CharCP_1250, "CP1250"},
    {CP1251, &CharCP_1251, "CP1251"},
    {CP1252, &CharCP_1252, "CP1252"},
    {CP1253, &CharCP_1253, "CP1253"},
    {CP1254, &CharCP_1254, "CP1254"},
    {CP1255, &CharCP_1255, "CP1255"},
    {CP1256, &CharCP_1256, "CP1256"},
    {CP1257, &CharCP_1257, "CP1257"},
    {CP1258, &CharCP_1258, "CP1258"},
    {KOI8_R, &CharKOI8_R, "KOI8-R"},
    {CP895, &CharCP_895, nullptr},
    {CP852, &CharCP_852, "CP852"},
};

// The 1987 edition of ISO 8859-7 leaves undefined what the 2003 edition (the C library's) fills
// with the euro sign, the drachma sign and the ypogegrammeni.
bool Is8859_7Addition(TMimeChar id, int byte) {
  return id == ISO_8859_7 && (byte == 0xA4 || byte == 0xA5 || byte == 0xAA);
}

// The Kamenicky letters of bytes 0x80-0xAF as the table generator lists them.
std::vector<uint16_t> KamenickyFromGenerator() {
  const std::string path =
      std::string(NETLOOM_TEST_DATA_DIR) + "/../../scripts/gen_charset_tables.py";
  std::ifstream in(path);
  EXPECT_TRUE(in) << path;
  const std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t start = script.find("KAMENICKY_80_AF = [");
  const size_t end = script.find(']', start);
  EXPECT_NE(start, std::string::npos);
  std::vector<uint16_t> values;
  const std::string list = script.substr(start, end - start);
  const std::regex hex("0x([0-9A-Fa-f]{4})");
  for (auto it = std::sregex_iterator(list.begin(), list.end(), hex); it != std::sregex_iterator();
       ++it)
    values.push_back(static_cast<uint16_t>(std::stoul((*it)[1].str(), nullptr, 16)));
  return values;
}

class CodePageTable : public ::testing::TestWithParam<TCodePage> {};

TEST_P(CodePageTable, BytesToUnicodeMatchTheCLibrary) {
  const TCodePage& page = GetParam();
  std::vector<uint16_t> kamenicky;
  if (!page.GlibcName) {
    kamenicky = KamenickyFromGenerator();
    ASSERT_EQ(kamenicky.size(), 0x30u);
  }
  for (int byte = 0; byte < 256; ++byte) {
    const std::string in(1, static_cast<char>(byte));
    const char* reference = page.GlibcName;
    if (!reference) {
      if (byte >= 0x80 && byte < 0xB0) {
        EXPECT_EQ((*page.Table)[byte - 0x80], kamenicky[byte - 0x80]) << std::hex << byte;
        continue;
      }
      reference = "IBM437"; // the line drawing and Greek half that Kamenicky shares
    }
    const std::optional<std::string> unicode = Glibc("UCS-2BE", reference, in);
    if (byte < 0x80) {
      // Bytes below 128 are ASCII in every one of these code pages.
      EXPECT_EQ(unicode, Unit(static_cast<uint16_t>(byte))) << reference << " " << byte;
      continue;
    }
    const uint16_t ours = (*page.Table)[byte - 0x80];
    if (Is8859_7Addition(page.CharSet, byte)) {
      EXPECT_EQ(ours, 0xFFFD);
      EXPECT_TRUE(unicode.has_value());
    } else if (!unicode) {
      EXPECT_EQ(ours, 0xFFFD) << reference << " byte 0x" << std::hex << byte;
    } else {
      EXPECT_EQ(Unit(ours), *unicode) << reference << " byte 0x" << std::hex << byte;
    }
  }
}

TEST_P(CodePageTable, UnicodeToBytesMatchTheCLibrary) {
  const TCodePage& page = GetParam();
  TIconvSwitch builtIn(true);
  for (int byte = 0x80; byte < 0x100; ++byte) {
    const uint16_t value = (*page.Table)[byte - 0x80];
    if (value == 0xFFFD) continue;
    const std::string expected(1, static_cast<char>(byte));
    const char* reference = page.GlibcName ? page.GlibcName : (byte >= 0xB0 ? "IBM437" : nullptr);
    if (reference) {
      EXPECT_EQ(Glibc(reference, "UCS-2BE", Unit(value)), expected)
          << reference << " U+" << std::hex << value;
    }
    // The built-in converter both ways.
    EXPECT_EQ(CharsetConversion(Unit(value), UCS_2, page.CharSet), expected)
        << GetIDFromCP(page.CharSet) << " U+" << std::hex << value;
    EXPECT_EQ(CharsetConversion(expected, page.CharSet, UCS_2), Unit(value))
        << GetIDFromCP(page.CharSet) << " byte 0x" << std::hex << byte;
  }
}

TEST_P(CodePageTable, LibraryAndBuiltInPathsAgree) {
  const TCodePage& page = GetParam();
  std::string bytes;
  for (int byte = 0; byte < 256; ++byte)
    if (!Is8859_7Addition(page.CharSet, byte)) {
      // Blanks keep a combining mark from following a letter, which the C library would compose
      // with it (Windows-1255 and -1258).
      bytes += static_cast<char>(byte);
      bytes += ' ';
    }
  std::string builtIn, library;
  {
    TIconvSwitch path(true);
    builtIn = CharsetConversion(bytes, page.CharSet, UTF_8);
  }
  {
    TIconvSwitch path(false);
    library = CharsetConversion(bytes, page.CharSet, UTF_8);
  }
  // The library skips the bytes that the built-in tables read as U+FFFD.
  for (size_t at; (at = builtIn.find("\xEF\xBF\xBD")) != std::string::npos;)
    builtIn.erase(at, 3);
  EXPECT_EQ(library, builtIn) << GetIDFromCP(page.CharSet);
}

INSTANTIATE_TEST_SUITE_P(All, CodePageTable, ::testing::ValuesIn(CodePages), [](const auto& page) {
  std::string name = GetIDFromCP(page.param.CharSet);
  for (char& c : name)
    if (c == '-') c = '_';
  return "Cp" + name;
});

TEST(CodePageTables, GetArrayYieldsTheTableOfEachIdentifier) {
  for (const TCodePage& page : CodePages)
    EXPECT_EQ(&GetArray(page.CharSet), page.Table) << GetIDFromCP(page.CharSet);
  for (TMimeChar id : {UTF_8, UCS_2, UTF_7, ISO_8859_16, KOI8_U, SHIFT_JIS, CP1125})
    EXPECT_EQ(&GetArray(id), &CharISO_8859_1) << GetIDFromCP(id);
  EXPECT_EQ(&GetArray(static_cast<TMimeChar>(-3)), &CharISO_8859_1);
}

TEST(CodePageTables, DirectConversionsMatchThePivot) {
  // Between code pages, and between them and UTF-8, the built-in converters skip the pivot;
  // the bytes must be those that the reader and the writer give through it.
  TIconvSwitch builtIn(true);
  std::string bytes;
  for (int byte = 0; byte < 256; ++byte)
    bytes += static_cast<char>(byte);
  std::string utf8 = "ASCII only, long enough for whole words; ";
  for (const TCodePage& page : CodePages)
    utf8 += CharsetConversion(bytes, page.CharSet, UTF_8);
  utf8 += "\xE9X\xC0\x80\xF0\x9F\x98\x80\xFF\xEF\xBB\xBF.";
  for (const TCodePage& from : CodePages) {
    const std::string pivot = InternalToUcs(bytes, from.CharSet);
    EXPECT_EQ(CharsetConversion(bytes, from.CharSet, UTF_8), CharsetConversion(pivot, UCS_2, UTF_8))
        << GetIDFromCP(from.CharSet);
    for (bool translit : {true, false}) {
      const std::string fromUtf8 = InternalToUcs(utf8, UTF_8);
      EXPECT_EQ(CharsetConversionTrans(utf8, UTF_8, from.CharSet, Replace_None, translit),
                CharsetConversionTrans(fromUtf8, UCS_2, from.CharSet, Replace_None, translit))
          << GetIDFromCP(from.CharSet);
      for (const TCodePage& to : CodePages) {
        if (to.CharSet == from.CharSet) continue;
        EXPECT_EQ(CharsetConversionTrans(bytes, from.CharSet, to.CharSet, Replace_None, translit),
                  CharsetConversionTrans(pivot, UCS_2, to.CharSet, Replace_None, translit))
            << GetIDFromCP(from.CharSet) << " to " << GetIDFromCP(to.CharSet);
      }
    }
  }
}

TEST(CodePageTables, UndefinedBytesTakeTheFirstMatchOnTheWayBack) {
  // U+FFFD stands for every undefined byte; written back it becomes the lowest of them.
  TIconvSwitch builtIn(true);
  EXPECT_EQ(CharsetConversion("\xEF\xBF\xBD", UTF_8, ISO_8859_3), "\xA5");
  EXPECT_EQ(CharsetConversion("\xEF\xBF\xBD", UTF_8, ISO_8859_7), "\xA4");
  EXPECT_EQ(CharsetConversion("\xEF\xBF\xBD", UTF_8, ISO_8859_2), "_");
}

TEST(TransformTables, ReplaceNoneAndReplaceCzech) {
  EXPECT_EQ(Replace_None.size(), 1u);
  ASSERT_EQ(Replace_Czech.size(), 60u);
  // The Czech letters in the table's order, decoded by the C library, and their bare forms.
  const std::optional<std::string> letters =
      Glibc("UCS-2BE", "UTF-8", "áčďĎéěíňóřšťúůýžÁČÉĚÍŇÓŘŠŤÚŮÝŽ");
  ASSERT_TRUE(letters.has_value());
  const std::string bare = "acdDeeinorstuuyzACEEINORSTUUYZ";
  ASSERT_EQ(letters->size(), 60u);
  for (size_t pair = 0; pair < 30; ++pair) {
    EXPECT_EQ(Unit(Replace_Czech[2 * pair]), letters->substr(2 * pair, 2)) << pair;
    EXPECT_EQ(Replace_Czech[2 * pair + 1], static_cast<uint16_t>(bare[pair])) << pair;
  }
}

} // namespace
} // namespace netloom
