// The run-time binding of the conversion library, on a stand-in libiconv.so
// (tests/codec/libiconv_shim.cpp) that forwards to the C library's iconv: the binding takes the
// libiconv road here, every other test the C library's.
#include <dlfcn.h>
#include <string>

#include <gtest/gtest.h>

#include "net/codec/iconv_binding.h"
#include "tests/codec/byte_order_mark_cases.h"

namespace netloom {
namespace {

using namespace std::string_literals;

// The stand-in is loaded by its path before any test runs. The binding's dlopen of
// "libiconv.so" then finds it by its soname, whatever the search path (a sanitizer's dlopen
// interceptor hides the test's run path from the loader).
const bool ShimLoaded = dlopen(NETLOOM_LIBICONV_SHIM, RTLD_NOW | RTLD_LOCAL) != nullptr;

int ShimCounter(const char* name) {
  void* handle = dlopen("libiconv.so", RTLD_NOW | RTLD_NOLOAD);
  if (!handle) return -1;
  const int* counter = static_cast<const int*>(dlsym(handle, name));
  const int value = counter ? *counter : -1;
  dlclose(handle);
  return value;
}

// Opens, converts and closes; the result of IconvConvert goes to `result`.
std::string Convert(TIconvHandle cd, std::string_view in, int* result = nullptr) {
  std::string out = "left over";
  const int converted = IconvConvert(cd, in, out);
  if (result) *result = converted;
  IconvClose(cd);
  return out;
}

TEST(IconvBinding, LoadsLibiconvByItsFileName) {
  ASSERT_TRUE(ShimLoaded) << dlerror();
  ASSERT_TRUE(InitIconvInterface());
  EXPECT_TRUE(IsIconvLoaded());
  EXPECT_TRUE(IsLibiconvBound());
  const int opens = ShimCounter("netloom_shim_opens");
  const int converts = ShimCounter("netloom_shim_converts");
  EXPECT_EQ(Convert(IconvOpen("UTF-8", "ISO-8859-1"), "\xE9"), "\xC3\xA9");
  EXPECT_EQ(ShimCounter("netloom_shim_opens"), opens + 1);
  EXPECT_GT(ShimCounter("netloom_shim_converts"), converts);
  // libiconvctl is bound too.
  TIconvHandle cd = IconvOpen("UTF-8", "ISO-8859-1");
  int argument = 0;
  EXPECT_EQ(IconvCtl(cd, 7, &argument), 0);
  EXPECT_EQ(argument, 7);
  IconvClose(cd);
  EXPECT_EQ(IconvCtl(IconvInvalid, 7, &argument), -1);
}

TEST(IconvBinding, UnknownNamesGiveTheInvalidDescriptor) {
  EXPECT_EQ(IconvOpen("UTF-8", "NO-SUCH-CHARSET"), IconvInvalid);
  EXPECT_EQ(IconvOpenIgnore("CP-895", "UCS-2BE"), IconvInvalid);
  EXPECT_EQ(IconvOpenTranslit("mUTF-7", "UCS-2BE"), IconvInvalid);
  TIconvHandle cd = IconvInvalid;
  EXPECT_EQ(IconvClose(cd), -1);
  std::string out = "x";
  EXPECT_EQ(IconvConvert(IconvInvalid, "abc", out), -1);
  EXPECT_EQ(out, "");
  cd = IconvOpen("UTF-8", "UTF-16LE");
  ASSERT_NE(cd, IconvInvalid);
  EXPECT_EQ(IconvClose(cd), 0);
  EXPECT_EQ(cd, IconvInvalid);
}

TEST(IconvBinding, OutputGrowsPastFourTimesTheInput) {
  // UTF-32 with its byte order mark: four bytes a letter and four more.
  const std::string utf32 = Convert(IconvOpen("UTF-32LE", "ISO-8859-1"), std::string(1000, 'a'));
  EXPECT_EQ(utf32.size(), 4000u);
  const std::string marked = Convert(IconvOpen("UTF-32", "ISO-8859-1"), std::string(1000, 'a'));
  ASSERT_EQ(marked.size(), 4004u);
  EXPECT_EQ(marked.substr(4000), "a\0\0\0"s);
  EXPECT_EQ(Convert(IconvOpen("UTF-8", "ISO-8859-1"), ""), "");
}

TEST(IconvBinding, IgnoreSkipsInvalidInputAndKeepsTheRest) {
  int result = 0;
  EXPECT_EQ(Convert(IconvOpenIgnore("ISO-8859-1", "UTF-8"),
                    "a\xFF"
                    "b\xE2\x82\xAC"
                    "c",
                    &result),
            "abc");
  EXPECT_GE(result, 0);
  // Invalid bytes spread over a long input.
  std::string in, expected;
  for (int k = 0; k < 20000; ++k) {
    in += "abc\xFF\xC3\xA9";
    expected += "abc\xE9";
  }
  EXPECT_EQ(Convert(IconvOpenIgnore("ISO-8859-1", "UTF-8"), in, &result), expected);
  EXPECT_GE(result, 0);
  // Without "//IGNORE" the conversion stops at the first invalid byte.
  EXPECT_EQ(Convert(IconvOpen("ISO-8859-1", "UTF-8"),
                    "a\xFF"
                    "b",
                    &result),
            "a");
  EXPECT_EQ(result, -1);
  // A sequence cut off by the end of the input is dropped.
  EXPECT_EQ(Convert(IconvOpen("ISO-8859-1", "UTF-8"), "a\xC3", &result), "a");
  EXPECT_GE(result, 0);
}

TEST(IconvBinding, TranslitApproximates) {
  EXPECT_EQ(Convert(IconvOpenTranslit("ISO-8859-1", "UTF-8"), "5\xE2\x82\xAC"), "5EUR");
  EXPECT_EQ(Convert(IconvOpenIgnore("ISO-8859-1", "UTF-8"), "5\xE2\x82\xAC"), "5");
}

TEST(IconvBinding, StatefulTargetsEndInTheirInitialState) {
  // RFC 1468: the text returns to ASCII at its end.
  EXPECT_EQ(Convert(IconvOpen("ISO-2022-JP", "UCS-2BE"), "\x30\x42"), "\x1B$B$\"\x1B(B");
}

// Closed converters are kept and handed out again, reset to their initial state: a decoder
// left inside a two-byte run (ESC $ B and no way back) must read the next text as ASCII.
TEST(IconvBinding, ClosedConvertersAreReusedFromTheirInitialState) {
  ASSERT_TRUE(InitIconvInterface());
  const int opens = ShimCounter("netloom_shim_opens");
  EXPECT_EQ(Convert(IconvOpenIgnore("UTF-8", "ISO-2022-JP"), "\x1B$B$\"$\""),
            "\xE3\x81\x82\xE3\x81\x82");
  for (int round = 0; round < 50; ++round)
    ASSERT_EQ(Convert(IconvOpenIgnore("UTF-8", "ISO-2022-JP"), "$\"ab"), "$\"ab");
  EXPECT_EQ(ShimCounter("netloom_shim_opens"), opens + 1);
  // Two converters in use at once are two converters.
  TIconvHandle first = IconvOpenIgnore("UTF-8", "ISO-2022-JP");
  TIconvHandle second = IconvOpenIgnore("UTF-8", "ISO-2022-JP");
  EXPECT_NE(first, second);
  IconvClose(first);
  IconvClose(second);
}

// "UTF-16" and "UTF-32" without a mark are big-endian here as on the C library's road
// (charset_test runs the same table there), although the C library alone would read them
// little-endian. Converters kept from the first round must not remember an earlier order.
TEST(IconvBinding, Utf16AndUtf32AreReadByTheirMarkElseBigEndian) {
  for (int round = 0; round < 2; ++round) {
    for (const netloom_test::TByteOrderCase& c : netloom_test::ByteOrderCases)
      EXPECT_EQ(Convert(IconvOpenIgnore("UTF-8", c.Unit == 2 ? "UTF-16" : "UTF-32"), c.In), c.Utf8)
          << "round " << round << " " << testing::PrintToString(c.In);
  }
  // Names are matched without regard to case, as the libraries match them.
  EXPECT_EQ(Convert(IconvOpen("UTF-8", "utf-16"), "\x30\x42"), "\xE3\x81\x82");
  EXPECT_EQ(Convert(IconvOpen("UTF-8", "Utf32"), "\0\0\x30\x42"s), "\xE3\x81\x82");
}

TEST(IconvBinding, UnloadsAndLoadsAgain) {
  DestroyIconvInterface();
  EXPECT_FALSE(IsIconvLoaded());
  EXPECT_EQ(IconvCtl(IconvInvalid, 0, nullptr), -1);
  EXPECT_EQ(Convert(IconvOpen("UTF-8", "ISO-8859-1"), "\xE9"), "\xC3\xA9"); // loads on demand
  EXPECT_TRUE(IsIconvLoaded());
  EXPECT_TRUE(IsLibiconvBound());
}

} // namespace
} // namespace netloom
