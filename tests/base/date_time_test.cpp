// Runs under several TZ settings (see tests/CMakeLists.txt): every expectation that involves
// local time is computed from the TimeZoneBias() in force, never written as a local time.
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>
#include <sys/time.h>
#include <time.h>
#include <vector>

#include <gtest/gtest.h>

#include "net/base/date_time.h"
#include "tests/support/test_data.h"

namespace netloom {
namespace {

using netloom_test::SplitTabs;
using netloom_test::Unescape;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return ComposeDateTime(EncodeDate(y, mo, d), EncodeTime(h, mi, s, 0));
}

// Seconds since the epoch of a UTC wall clock.
int64_t UtcSeconds(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return DateTimeToUnix(At(y, mo, d, h, mi, s));
}

// The local TDateTime of a UTC instant, shifted by the offset now in force: that is how the
// decoder moves a header date to local time.
TDateTime LocalOf(int64_t utcSeconds) {
  return UnixToDateTime(utcSeconds + int64_t{TimeZoneBias()} * 60);
}

// Both values as whole seconds on the same wall clock; 1 s of slack for the floating point.
void ExpectSameSecond(TDateTime actual, TDateTime expected) {
  EXPECT_LE(std::llabs(DateTimeToUnix(actual) - DateTimeToUnix(expected)), 1)
      << Rfc822DateTime(actual) << " vs " << Rfc822DateTime(expected);
}

std::string TzName() {
  const char* tz = std::getenv("TZ");
  return tz ? tz : "";
}

// --- calendar ------------------------------------------------------------------------------------

TEST(Calendar, EncodeDateCountsDaysFrom18991230) {
  struct Case {
    int Y, M, D;
    double Serial;
    int WeekDay;
  };
  const Case cases[] = {
      {1899, 12, 30, 0, 7},    {1899, 12, 31, 1, 1},   {1900, 1, 1, 2, 2},
      {1900, 3, 1, 61, 5},     {1970, 1, 1, 25569, 5}, {2000, 2, 29, 36585, 3},
      {2021, 3, 3, 44258, 4},  {1, 1, 1, -693593, 2},  {9999, 12, 31, 2958465, 6},
      {1850, 1, 1, -18260, 3}, {2100, 3, 1, 73110, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Y << "-" << c.M << "-" << c.D);
    TDateTime date = -12345;
    ASSERT_TRUE(TryEncodeDate(c.Y, c.M, c.D, date));
    EXPECT_EQ(date, c.Serial);
    int y = 0, m = 0, d = 0;
    EXPECT_TRUE(DecodeDate(date, y, m, d));
    EXPECT_EQ(y, c.Y);
    EXPECT_EQ(m, c.M);
    EXPECT_EQ(d, c.D);
    EXPECT_EQ(DayOfWeek(date), c.WeekDay);
  }
}

TEST(Calendar, RejectsImpossibleDatesAndTimes) {
  TDateTime value = 42;
  EXPECT_FALSE(TryEncodeDate(2023, 2, 29, value));
  EXPECT_FALSE(TryEncodeDate(1900, 2, 29, value));
  EXPECT_FALSE(TryEncodeDate(2021, 4, 31, value));
  EXPECT_FALSE(TryEncodeDate(2021, 13, 1, value));
  EXPECT_FALSE(TryEncodeDate(2021, 0, 1, value));
  EXPECT_FALSE(TryEncodeDate(2021, 1, 0, value));
  EXPECT_FALSE(TryEncodeDate(0, 1, 1, value));
  EXPECT_FALSE(TryEncodeDate(10000, 1, 1, value));
  EXPECT_FALSE(TryEncodeTime(24, 0, 0, 0, value));
  EXPECT_FALSE(TryEncodeTime(0, 60, 0, 0, value));
  EXPECT_FALSE(TryEncodeTime(0, 0, 60, 0, value));
  EXPECT_FALSE(TryEncodeTime(0, 0, 0, 1000, value));
  EXPECT_FALSE(TryEncodeTime(-1, 0, 0, 0, value));
  EXPECT_EQ(value, 42);
  EXPECT_EQ(EncodeDate(2023, 2, 29), 0);
  EXPECT_TRUE(TryEncodeDate(2024, 2, 29, value));
  EXPECT_TRUE(TryEncodeTime(23, 59, 59, 999, value));

  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_TRUE(IsLeapYear(2024));
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_FALSE(IsLeapYear(2023));
  EXPECT_EQ(DaysInMonth(2024, 2), 29);
  EXPECT_EQ(DaysInMonth(2023, 2), 28);
  EXPECT_EQ(DaysInMonth(2023, 4), 30);
  EXPECT_EQ(DaysInMonth(2023, 12), 31);
  EXPECT_EQ(DaysInMonth(2023, 13), 0);
}

TEST(Calendar, DecodeTimeRoundsToTheMillisecondAndCarriesIntoTheNextDay) {
  int h = 0, mi = 0, s = 0, ms = 0;
  ASSERT_TRUE(DecodeTime(EncodeDate(2021, 3, 3) + EncodeTime(9, 7, 3, 250), h, mi, s, ms));
  EXPECT_EQ(h, 9);
  EXPECT_EQ(mi, 7);
  EXPECT_EQ(s, 3);
  EXPECT_EQ(ms, 250);

  // 0.4 ms before midnight is midnight of the next day, date and time alike.
  const TDateTime late = EncodeDate(2021, 12, 31) + (86400000.0 - 0.4) / 86400000.0;
  int y = 0, m = 0, d = 0;
  ASSERT_TRUE(DecodeDate(late, y, m, d));
  ASSERT_TRUE(DecodeTime(late, h, mi, s, ms));
  EXPECT_EQ(y * 10000 + m * 100 + d, 20220101);
  EXPECT_EQ(h + mi + s + ms, 0);
  EXPECT_EQ(SimpleDateTime(late), "220101 000000");
}

TEST(Calendar, NegativeValuesCarryTheTimeOfDayAsTheAbsoluteFraction) {
  int y = 0, m = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
  // -1.25 is 1899-12-29 06:00, not 18:00 of the day before.
  ASSERT_TRUE(DecodeDate(-1.25, y, m, d));
  ASSERT_TRUE(DecodeTime(-1.25, h, mi, s, ms));
  EXPECT_EQ(y * 10000 + m * 100 + d, 18991229);
  EXPECT_EQ(h, 6);

  const TDateTime noon1850 = At(1850, 1, 1, 12);
  EXPECT_EQ(noon1850, -18260.5);
  EXPECT_EQ(DateTimeToUnix(noon1850), -3786782400);
  EXPECT_EQ(UnixToDateTime(-3786782400), noon1850);
  EXPECT_EQ(DayOfWeek(noon1850), 3);
  EXPECT_EQ(Rfc822DateTime(noon1850), "Tue, 1 Jan 1850 12:00:00 " + TimeZone());
}

TEST(Calendar, NonFiniteAndOutOfRangeValuesDecodeToZeros) {
  for (double bad : {NaN, Inf, -Inf, 1e300, -1e300, 2958466.0, -693594.0}) {
    SCOPED_TRACE(bad);
    int y = 1, m = 1, d = 1, h = 1, mi = 1, s = 1, ms = 1;
    EXPECT_FALSE(DecodeDate(bad, y, m, d));
    EXPECT_FALSE(DecodeTime(bad, h, mi, s, ms));
    EXPECT_EQ(y + m + d + h + mi + s + ms, 0);
    EXPECT_EQ(DayOfWeek(bad), 0);
    EXPECT_EQ(DateTimeToUnix(bad), 0);
  }
}

TEST(Calendar, UnixSecondsRoundTrip) {
  EXPECT_EQ(UnixToDateTime(0), UnixDateDelta);
  EXPECT_EQ(DateTimeToUnix(EncodeDate(1970, 1, 1)), 0);
  EXPECT_EQ(DateTimeToUnix(At(2021, 3, 3, 9, 30)), 1614763800);
  for (int64_t seconds : {int64_t{1614763800}, int64_t{-1}, int64_t{86399}, int64_t{253402300799}})
    EXPECT_EQ(DateTimeToUnix(UnixToDateTime(seconds)), seconds) << seconds;
}

TEST(Calendar, TryStrToTimeTakesHoursMinutesAndOptionalSeconds) {
  struct Case {
    const char* Text;
    double Expected; // -1: rejected
  };
  const Case cases[] = {
      {"09:30:00", EncodeTime(9, 30, 0, 0)},
      {"9:5:7", EncodeTime(9, 5, 7, 0)},
      {"10:30", EncodeTime(10, 30, 0, 0)},
      {"0:0:0", 0},
      {"23:59:59", EncodeTime(23, 59, 59, 0)},
      {"24:00:00", -1},
      {"12:60:00", -1},
      {"12:00:60", -1},
      {"12", -1},
      {"12:", -1},
      {":30:00", -1},
      {"1:2:3:4", -1},
      {" 9:30:00", -1},
      {"9:30:0a", -1},
      {"+9:30:00", -1},
      {"99999999999999999999:00:00", -1},
      {"", -1},
  };
  for (const Case& c : cases) {
    TDateTime time = -1;
    EXPECT_EQ(TryStrToTime(c.Text, time), c.Expected != -1) << c.Text;
    if (c.Expected != -1) {
      EXPECT_EQ(time, c.Expected) << c.Text;
    }
  }
}

// --- time zone -----------------------------------------------------------------------------------

TEST(TimeZone, BiasIsTheCurrentOffsetOfTheZone) {
  const int32_t bias = TimeZoneBias();
  const std::string tz = TzName();
  if (tz == "UTC") {
    EXPECT_EQ(bias, 0);
  } else if (tz == "Asia/Tokyo") {
    EXPECT_EQ(bias, 540);
  } else if (tz == "America/New_York") {
    EXPECT_TRUE(bias == -300 || bias == -240) << bias;
  }
  time_t now = time(nullptr);
  struct tm local = {};
  ASSERT_NE(localtime_r(&now, &local), nullptr);
  EXPECT_EQ(bias, local.tm_gmtoff / 60);
  EXPECT_EQ(TimeZone(), FormatTimeZoneBias(bias));
}

TEST(TimeZone, FormatsSignHoursAndMinutes) {
  EXPECT_EQ(FormatTimeZoneBias(540), "+0900");
  EXPECT_EQ(FormatTimeZoneBias(-300), "-0500");
  EXPECT_EQ(FormatTimeZoneBias(0), "+0000");
  EXPECT_EQ(FormatTimeZoneBias(330), "+0530");
  EXPECT_EQ(FormatTimeZoneBias(-210), "-0330");
  EXPECT_EQ(FormatTimeZoneBias(780), "+1300");
  EXPECT_EQ(FormatTimeZoneBias(-30), "-0030");
}

// --- renderings ----------------------------------------------------------------------------------

TEST(Rendering, FixedFormats) {
  struct Case {
    TDateTime Value;
    const char* Rfc822; // followed by " " and the current zone
    const char* C;
    const char* Simple;
    const char* AnsiC;
  };
  const Case cases[] = {
      {At(2021, 3, 5, 9, 7, 3), "Fri, 5 Mar 2021 09:07:03", "Mar  5 09:07:03", "210305 090703",
       "Fri Mar 5 09:07:03 2021 "},
      {At(2021, 3, 3, 9, 30), "Wed, 3 Mar 2021 09:30:00", "Mar  3 09:30:00", "210303 093000",
       "Wed Mar 3 09:30:00 2021 "},
      {At(1999, 12, 25, 23, 59, 59), "Sat, 25 Dec 1999 23:59:59", "Dec 25 23:59:59",
       "991225 235959", "Sat Dec 25 23:59:59 1999 "},
      {At(2000, 1, 10), "Mon, 10 Jan 2000 00:00:00", "Jan 10 00:00:00", "000110 000000",
       "Mon Jan 10 00:00:00 2000 "},
      {At(987, 6, 1, 12), "Fri, 1 Jun 0987 12:00:00", "Jun  1 12:00:00", "870601 120000",
       "Fri Jun 1 12:00:00 0987 "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Rfc822DateTime(c.Value), std::string(c.Rfc822) + " " + TimeZone());
    EXPECT_EQ(CDateTime(c.Value), c.C);
    EXPECT_EQ(SimpleDateTime(c.Value), c.Simple);
    EXPECT_EQ(AnsiCDateTime(c.Value), c.AnsiC);
  }
  // The time is written as given, followed by the zone of the machine.
  if (TimeZoneBias() == -300) {
    EXPECT_EQ(Rfc822DateTime(At(2021, 3, 5, 9, 7, 3)), "Fri, 5 Mar 2021 09:07:03 -0500");
  }
}

TEST(Rendering, ValuesOutsideTheCalendarRenderAsDayZero) {
  for (double bad : {NaN, Inf, -Inf, 1e300, -1e18}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(Rfc822DateTime(bad), "Sat, 30 Dec 1899 00:00:00 " + TimeZone());
    EXPECT_EQ(CDateTime(bad), "Dec 30 00:00:00");
    EXPECT_EQ(SimpleDateTime(bad), "991230 000000");
    EXPECT_EQ(AnsiCDateTime(bad), "Sat Dec 30 00:00:00 1899 ");
  }
}

// --- parsing -------------------------------------------------------------------------------------

TEST(Parsing, MonthNamesOfEveryRow) {
  struct Case {
    const char* Text;
    int Month;
  };
  const Case cases[] = {
      {"Jan", 1},        {"jan", 1},          {"DEC", 12},       {"May", 5},
      {"f\xE9v", 2},     {"F\xE9V", 2},       {"fev", 2},        {"avr", 4},
      {"ao\xFB", 8},     {"aou", 8},          {"d\xE9\x63", 12}, {"Mai", 5},
      {"Okt", 10},       {"Dez", 12},         {"M\xE4r", 3},     {"Led", 1},
      {"\xDAno", 2},     {"B\xF8\x65", 3},    {"Dub", 4},        {"Kv\xEC", 5},
      {"\xC8\x65n", 6},  {"\xC8\x65\x63", 7}, {"Srp", 8},        {"Z\xE1\xF8", 9},
      {"\xD8\xEDj", 10}, {"Lis", 11},         {"Pro", 12},       {"", 0},
      {"Ja", 0},         {"January", 0},      {"Mon", 0},        {"3", 0},
      {" Jan", 0},       {"Jan.", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(GetMonthNumber(c.Text), c.Month) << c.Text;
  // Row 0 and the custom list start as the English abbreviations of the renderings.
  EXPECT_EQ(MonthNames()[0], MonthNames()[1]);
  EXPECT_EQ(CustomMonthNames(), MonthNames()[1]);
  EXPECT_EQ(MonthNames()[1][4], "May");
}

TEST(Parsing, DecodeTimeZoneNumericForms) {
  struct Case {
    const char* Text;
    int32_t Zone; // the zone after the call, starting from 12345
  };
  const int32_t bias = TimeZoneBias();
  const Case cases[] = {
      {"+0900", 540},  {"-0500", -300}, {"+0530", 330},    {"+0000", 0},   {"-0000", bias},
      {"-00000", 0},   {"+09:00", 540}, {"+1234567", 754}, {"+9", 12345},  {"-", 12345},
      {"+930", 12345}, {"+ab00", 0},    {"-0x30", -30},    {"+-100", -60},
  };
  for (const Case& c : cases) {
    int32_t zone = 12345;
    EXPECT_TRUE(DecodeTimeZone(c.Text, zone)) << c.Text;
    EXPECT_EQ(zone, c.Zone) << c.Text;
  }
}

TEST(Parsing, DecodeTimeZoneNames) {
  struct Case {
    const char* Names;
    int Hours;
  };
  const Case cases[] = {
      {"NZDT", 13},
      {"IDLE NZST NZT", 12},
      {"EADT", 11},
      {"GST", 10},
      {"JST", 9},
      {"CCT WADT", 8},
      {"WAST", 7},
      {"ZP6", 6},
      {"ZP5", 5},
      {"ZP4", 4},
      {"BT", 3},
      {"EET MEST MESZ SST FST CEST", 2},
      {"CET FWT MET MEWT SWT", 1},
      {"UT UTC GMT WET", 0},
      {"WAT BST", -1},
      {"AT", -2},
      {"ADT", -3},
      {"AST EDT", -4},
      {"EST CDT", -5},
      {"CST MDT", -6},
      {"MST PDT", -7},
      {"PST YDT", -8},
      {"YST HDT", -9},
      {"AHST CAT HST EAST", -10},
      {"NT", -11},
      {"IDLW", -12},
  };
  for (const Case& c : cases) {
    std::string names = c.Names;
    size_t start = 0;
    while (start < names.size()) {
      size_t end = names.find(' ', start);
      if (end == std::string::npos) end = names.size();
      const std::string name = names.substr(start, end - start);
      int32_t zone = 12345;
      EXPECT_TRUE(DecodeTimeZone(name, zone)) << name;
      EXPECT_EQ(zone, c.Hours * 60) << name;
      start = end + 1;
    }
  }
  // Names are compared exactly; the header parser upper-cases its tokens first.
  for (const char* other : {"est", "Gmt", "XYZ", "", "GMT+1", "0900", "DST"}) {
    int32_t zone = 12345;
    EXPECT_FALSE(DecodeTimeZone(other, zone)) << other;
    EXPECT_EQ(zone, 12345);
  }
}

TEST(Parsing, GetTimeFromStrCutsAfterTheSecondsAndRejectsTheRest) {
  const TDateTime nineThirty = EncodeTime(9, 30, 0, 0);
  EXPECT_EQ(GetTimeFromStr("09:30:00"), nineThirty);
  EXPECT_EQ(GetTimeFromStr("09:30:00.123"), nineThirty);
  EXPECT_EQ(GetTimeFromStr("9:30:00PM"), nineThirty);
  EXPECT_EQ(GetTimeFromStr("9:30"), nineThirty);
  EXPECT_EQ(GetTimeFromStr("9:3:7"), EncodeTime(9, 3, 7, 0));
  EXPECT_EQ(GetTimeFromStr("09:30:5x"), -1); // only bytes beyond the second two are cut
  EXPECT_EQ(GetTimeFromStr("24:00:00"), -1);
  EXPECT_EQ(GetTimeFromStr("23:59:60"), -1);
  EXPECT_EQ(GetTimeFromStr("1:2:3:4"), -1);
  EXPECT_EQ(GetTimeFromStr("noon"), -1);
  EXPECT_EQ(GetTimeFromStr(""), -1);
  EXPECT_EQ(GetTimeFromStr("99999999999999999999:99999999999999999999:00"), -1);
}

TEST(Parsing, GetDateMDYFromStrDefaultsAndWidensTheYear) {
  struct Case {
    const char* Text;
    TDateTime Expected;
  };
  const Case cases[] = {
      {"3-5-2021", EncodeDate(2021, 3, 5)},
      {" 3 - 5 - 21 ", EncodeDate(2021, 3, 5)},
      {"12-31-99", EncodeDate(1999, 12, 31)},
      {"1-1-50", EncodeDate(2050, 1, 1)},
      {"1-1-51", EncodeDate(1951, 1, 1)},
      {"1-1-0", EncodeDate(2000, 1, 1)},
      {"1-1-150", EncodeDate(2050, 1, 1)},
      {"x-5-2021", EncodeDate(2021, 12, 5)},
      {"3-x-2021", EncodeDate(2021, 3, 30)},
      {"3-5-x", EncodeDate(1899, 3, 5)},
      {"3-5", EncodeDate(1899, 3, 5)},
      {"1-1-2021-5", EncodeDate(1899, 1, 1)},
      {"+3-+5-+2021", EncodeDate(2021, 3, 5)},
      {"2-30-2021", 0},
      {"13-1-2021", 0},
      {"0-1-2021", 0},
      {"1-1-99999999999999", 0},
      {"99999999999999999999-1-2021", 0},
      {"", 0}, // 12-30-1899 is day 0
  };
  for (const Case& c : cases)
    EXPECT_EQ(GetDateMDYFromStr(c.Text), c.Expected) << c.Text;
}

TEST(DecodeRfcDateTime, EmptyTextIsZero) {
  EXPECT_EQ(DecodeRfcDateTime(""), 0);
}

TEST(DecodeRfcDateTime, MovesTheTextZoneToLocalTime) {
  const TDateTime result = DecodeRfcDateTime("Wed, 3 Mar 2021 09:30:00 +0900");
  ExpectSameSecond(result, LocalOf(UtcSeconds(2021, 3, 3, 0, 30)));
  if (TimeZoneBias() == 540) {
    ExpectSameSecond(result, At(2021, 3, 3, 9, 30));
  } else if (TimeZoneBias() == 0) {
    ExpectSameSecond(result, At(2021, 3, 3, 0, 30));
  }
  // "-0000" is the local time as written, whatever the machine's zone.
  ExpectSameSecond(DecodeRfcDateTime("3 Mar 21 09:30:00 -0000"), At(2021, 3, 3, 9, 30));
}

// Design rules the corpus table does not reach, each as (text, UTC wall clock of the result).
TEST(DecodeRfcDateTime, TokenRules) {
  struct Case {
    const char* Text;
    int Y, M, D, H, Mi, S;
  };
  const Case cases[] = {
      // No year: 1980. No zone: UTC.
      {"3 Mar 09:30:00", 1980, 3, 3, 9, 30, 0},
      {"Mar 3 09:30:00", 1980, 3, 3, 9, 30, 0},
      // Numbers: the first below 32 is the day; a later one (or one above 12) the year.
      {"2021 Mar 3 09:30:00", 2021, 3, 3, 9, 30, 0},
      {"Mar 13 2021", 2021, 3, 13, 0, 0, 0},
      {"13 2021", 2021, 1, 13, 0, 0, 0},
      {"5 7 Mar 2021", 2021, 3, 5, 0, 0, 0},
      {"0 Mar 2021", 2021, 3, 1, 0, 0, 0},
      {"3 Mar 31", 2031, 3, 3, 0, 0, 0},
      {"3 Mar 32", 1932, 3, 3, 0, 0, 0},
      {"3 Mar 999", 2899, 3, 3, 0, 0, 0},
      {"3 Mar 2021 1999", 2021, 3, 3, 0, 0, 0},
      // The first month wins; day clamped to the month.
      {"3 Mar Apr 2021", 2021, 3, 3, 0, 0, 0},
      {"29 Feb 2023", 2023, 2, 28, 0, 0, 0},
      {"29 Feb 2024", 2024, 2, 29, 0, 0, 0},
      {"31 Apr 2021", 2021, 4, 30, 0, 0, 0},
      // Dashes: separators, except a sign after a blank; " #" reads as " -".
      {"03-Mar-2021 09:30:00 -0500", 2021, 3, 3, 14, 30, 0},
      {"3 Mar 2021 09:30:00 #0500", 2021, 3, 3, 14, 30, 0},
      {"3-Mar-2021 09:30:00-0500", 2021, 3, 3, 9, 30, 0},
      // Zones: the last one wins; DST adds an hour even alone.
      {"3 Mar 2021 09:30:00 +0100 GMT", 2021, 3, 3, 9, 30, 0},
      {"3 Mar 2021 09:30:00 DST", 2021, 3, 3, 8, 30, 0},
      {"3 Mar 2021 09:30:00 cet", 2021, 3, 3, 8, 30, 0},
      // Day and year boundaries crossed by the zone.
      {"1 Jan 2021 00:30:00 +0100", 2020, 12, 31, 23, 30, 0},
      {"31 Dec 2020 23:30:00 -1000", 2021, 1, 1, 9, 30, 0},
      {"3 Mar 2021 09:30:00 +9959", 2021, 2, 27, 5, 31, 0},
      // A later time replaces an earlier one, unless it is no valid time of day.
      {"3 Mar 2021 09:30:00 25:00:00", 2021, 3, 3, 9, 30, 0},
      {"3 Mar 2021 09:30:00 10:15:00", 2021, 3, 3, 10, 15, 0},
      // A tab is no separator: "WED,\t3" is one ignored token.
      {"Wed,\t3 Mar 2021", 2021, 3, 1, 0, 0, 0},
      // Huge numbers saturate; years stay within the calendar.
      {"3 Mar 99999999999999999999 09:30:00", 9999, 3, 3, 9, 30, 0},
      {"99999999999999999999 Mar 2021", 9999, 3, 1, 0, 0, 0},
      {"1 Jan 1850 12:00:00 GMT", 1850, 1, 1, 12, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    ExpectSameSecond(DecodeRfcDateTime(c.Text), LocalOf(UtcSeconds(c.Y, c.M, c.D, c.H, c.Mi, c.S)));
  }
}

TEST(DecodeRfcDateTime, ManyDstTokensDoNotOverflowTheZone) {
  std::string text = "3 Mar 2021 09:30:00";
  for (int i = 0; i < 5000; ++i)
    text += " DST";
  int y = 0, m = 0, d = 0;
  EXPECT_TRUE(DecodeDate(DecodeRfcDateTime(text), y, m, d));
}

// Every Date field of the mail corpus and some hand-picked forms, against Python's
// email.utils (tests/tools/gen_date_reference.py). Where the rules here differ from Python the
// table holds this decoder's answer and the reason. All instants are moved to local time by the
// offset now in force, also for dates on which another offset applied.
TEST(DecodeRfcDateTime, AgreesWithPythonOnCorpusDates) {
  std::ifstream in(NETLOOM_TEST_DATA_DIR "/dates/rfc_dates.tsv", std::ios::binary);
  ASSERT_TRUE(in) << "missing tests/data/dates/rfc_dates.tsv";
  std::string line;
  int rows = 0;
  int differences = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const std::vector<std::string> f = SplitTabs(line);
    ASSERT_EQ(f.size(), 4u) << line;
    const std::string value = Unescape(f[0]);
    const std::string& python = f[1];
    const std::string& expected = f[2];
    const std::string& reason = f[3];
    SCOPED_TRACE(f[0] + (reason.empty() ? "" : "  [" + reason + "]"));
    // A row that differs from Python must say why.
    EXPECT_EQ(expected != python, !reason.empty());
    differences += expected != python;
    TDateTime want = 0;
    if (expected[0] == 'L')
      want = UnixToDateTime(std::stoll(expected.substr(1)));
    else
      want = LocalOf(std::stoll(expected));
    ExpectSameSecond(DecodeRfcDateTime(value), want);
    ++rows;
  }
  EXPECT_GT(rows, 80);
  EXPECT_GT(differences, 10);
}

// --- clock and tick ------------------------------------------------------------------------------

TEST(Clock, GetUTTimeFollowsTheSystemClock) {
  const time_t before = time(nullptr);
  const TDateTime now = GetUTTime();
  const time_t after = time(nullptr);
  const double seconds = (now - UnixDateDelta) * 86400.0;
  EXPECT_GE(seconds, static_cast<double>(before));
  EXPECT_LT(seconds, static_cast<double>(after) + 1);
}

// SetUTTime itself is never called here: the tests may run with the right to set the clock.
TEST(Clock, UTTimeToTimevalSplitsSecondsAndMicroseconds) {
  timeval tv = {};
  ASSERT_TRUE(UTTimeToTimeval(UnixToDateTime(1614763800) + 0.25 / 86400.0, tv));
  EXPECT_EQ(tv.tv_sec, 1614763800);
  EXPECT_NEAR(static_cast<double>(tv.tv_usec), 250000, 2);

  ASSERT_TRUE(UTTimeToTimeval(UnixDateDelta, tv));
  EXPECT_EQ(tv.tv_sec, 0);
  EXPECT_EQ(tv.tv_usec, 0);

  // Before 1970 the microseconds stay within 0..999999.
  ASSERT_TRUE(UTTimeToTimeval(UnixDateDelta - 1.5 / 86400.0, tv));
  EXPECT_EQ(tv.tv_sec, -2);
  EXPECT_NEAR(static_cast<double>(tv.tv_usec), 500000, 2);

  const TDateTime now = GetUTTime();
  ASSERT_TRUE(UTTimeToTimeval(now, tv));
  const double back =
      (static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6) / 86400.0 +
      UnixDateDelta;
  EXPECT_NEAR((back - now) * 86400.0, 0, 2e-6);

  for (double bad : {NaN, Inf, -Inf, 1e300})
    EXPECT_FALSE(UTTimeToTimeval(bad, tv)) << bad;
}

TEST(Tick, TickDeltaAcrossTheWrap) {
  struct Case {
    uint32_t Old, New, Delta;
  };
  const Case cases[] = {
      {5, 5, 0},
      {100, 250, 150},
      {0xFFFFFFF0u, 0x10u, 0x20u}, // read just before and just after the wrap
      {0xFFFFFFFFu, 0, 1},
      {0x7FFFFFFFu, 0x80000000u, 1},
      {0, 0xFFFFFFFFu, 0xFFFFFFFFu},
      // A new tick below the old one without a wrap between them: the distance back.
      {250, 100, 150},
      {0xF0000000u, 0x90000000u, 0x60000000u},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TickDelta(c.Old, c.New), c.Delta) << c.Old << " -> " << c.New;
}

TEST(Tick, GetTickReadsTheMonotonicClockInMilliseconds) {
  auto monotonicMs = [] {
    timespec ts = {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                                 static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
  };
  const uint32_t before = monotonicMs();
  const uint32_t tick = GetTick();
  const uint32_t after = monotonicMs();
  // The tick lies between the two readings (modulo the wrap), whatever the time taken.
  EXPECT_LE(tick - before, after - before);
}

} // namespace
} // namespace netloom
