#include "net/base/date_time.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sys/time.h>
#include <time.h>

#include "net/base/text_util.h"

namespace netloom {

namespace {

constexpr int64_t MSecsPerDay = 86400000;
// 0001-01-01 and the day after 9999-12-31, in days since 1899-12-30.
constexpr int64_t MinDay = -693593;
constexpr int64_t MaxDay = 2958465;
// Numbers read from text saturate here: every field that takes them is far smaller, and the
// arithmetic on them cannot overflow.
constexpr int64_t NumberCap = 1000000000;

// --- small byte-string helpers ---

std::string_view TrimSpaces(std::string_view text) {
  while (!text.empty() && text.front() == ' ')
    text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ')
    text.remove_suffix(1);
  return text;
}

// Cuts the item before the first delimiter off the value (the whole value when there is none);
// item and remaining value are trimmed of spaces.
std::string_view FetchItem(std::string_view& value, char delimiter) {
  std::string_view item;
  size_t at = value.find(delimiter);
  if (at == std::string_view::npos) {
    item = value;
    value = {};
  } else {
    item = value.substr(0, at);
    value.remove_prefix(at + 1);
  }
  value = TrimSpaces(value);
  return TrimSpaces(item);
}

// Appends the digits at `text[pos]` onwards to `value`, saturating at NumberCap; false when there
// is not at least one digit or anything else follows.
bool ReadDigits(std::string_view text, size_t pos, int64_t& value) {
  if (pos >= text.size()) return false;
  value = 0;
  for (; pos < text.size(); ++pos) {
    char c = text[pos];
    if (c < '0' || c > '9') return false;
    if (value < NumberCap) value = value * 10 + (c - '0');
  }
  if (value > NumberCap) value = NumberCap;
  return true;
}

// Decimal digits only.
bool ParseUnsigned(std::string_view text, int64_t& value) {
  return ReadDigits(text, 0, value);
}

// An optional sign and decimal digits, as the run-time integer conversion reads them.
int64_t IntegerOr(std::string_view text, int64_t fallback) {
  bool negative = !text.empty() && text.front() == '-';
  size_t start = !text.empty() && (text.front() == '-' || text.front() == '+') ? 1 : 0;
  int64_t value = 0;
  if (!ReadDigits(text, start, value)) return fallback;
  return negative ? -value : value;
}

// --- calendar arithmetic on a plain day count (days since 1899-12-30) ---

constexpr int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yoe = year - era * 400;
  const int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468 + static_cast<int64_t>(UnixDateDelta);
}

void CivilFromDays(int64_t days, int& year, int& month, int& day) {
  int64_t z = days - static_cast<int64_t>(UnixDateDelta) + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

// A TDateTime on a plain time line (days plus the fraction of the day, also before 1899-12-30)
// and back to the platform convention, where a negative value carries the time of day as the
// absolute value of its fraction.
double ToLinear(TDateTime t) {
  double day = std::trunc(t);
  return day + std::fabs(t - day);
}

TDateTime FromLinear(double x) {
  double day = std::floor(x);
  double time = x - day;
  return day < 0 ? day - time : day + time;
}

// The day number and the milliseconds of that day, rounded to the nearest millisecond; false for
// values that are not finite or outside the years 1..9999.
bool SplitDateTime(TDateTime t, int64_t& days, int64_t& msec) {
  if (!std::isfinite(t)) return false;
  double linear = ToLinear(t);
  if (linear < static_cast<double>(MinDay) || linear >= static_cast<double>(MaxDay + 1))
    return false;
  int64_t total = std::llround(linear * static_cast<double>(MSecsPerDay));
  days = total / MSecsPerDay;
  msec = total % MSecsPerDay;
  if (msec < 0) {
    msec += MSecsPerDay;
    --days;
  }
  return days <= MaxDay;
}

// --- names ---

constexpr const char* DayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// A function rather than a table object, so that it is safe to use from other static
// initialisers.
TMonthNames EnglishMonths() {
  return {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
}

// The month rows upper-cased once, for GetMonthNumber; the custom list is the eighth row.
const std::array<TMonthNames, 8>& UpperMonthNames() {
  static const std::array<TMonthNames, 8> upper = [] {
    std::array<TMonthNames, 8> rows;
    for (size_t r = 0; r < 7; ++r)
      for (size_t m = 0; m < 12; ++m)
        rows[r][m] = UpperCase(MonthNames()[r][m]);
    for (size_t m = 0; m < 12; ++m)
      rows[7][m] = UpperCase(CustomMonthNames()[m]);
    return rows;
  }();
  return upper;
}

struct TZoneName {
  const char* Name;
  int Hours;
};

// Zone names of RFC 822 section 5.1 and the usual additions seen in mail headers.
constexpr TZoneName ZoneNames[] = {
    {"NZDT", 13},  {"IDLE", 12}, {"NZST", 12},  {"NZT", 12},   {"EADT", 11}, {"GST", 10},
    {"JST", 9},    {"CCT", 8},   {"WADT", 8},   {"WAST", 7},   {"ZP6", 6},   {"ZP5", 5},
    {"ZP4", 4},    {"BT", 3},    {"EET", 2},    {"MEST", 2},   {"MESZ", 2},  {"SST", 2},
    {"FST", 2},    {"CEST", 2},  {"CET", 1},    {"FWT", 1},    {"MET", 1},   {"MEWT", 1},
    {"SWT", 1},    {"UT", 0},    {"UTC", 0},    {"GMT", 0},    {"WET", 0},   {"WAT", -1},
    {"BST", -1},   {"AT", -2},   {"ADT", -3},   {"AST", -4},   {"EDT", -4},  {"EST", -5},
    {"CDT", -5},   {"CST", -6},  {"MDT", -6},   {"MST", -7},   {"PDT", -7},  {"PST", -8},
    {"YDT", -8},   {"YST", -9},  {"HDT", -9},   {"AHST", -10}, {"CAT", -10}, {"HST", -10},
    {"EAST", -10}, {"NT", -11},  {"IDLW", -12},
};

// --- rendering helpers ---

struct TParts {
  int Year = 1899, Month = 12, Day = 30, Hour = 0, Minute = 0, Second = 0, WeekDay = 7;
};

TParts PartsForRendering(TDateTime t) {
  TParts p;
  int64_t days = 0;
  int64_t msec = 0;
  if (!SplitDateTime(t, days, msec)) return p;
  CivilFromDays(days, p.Year, p.Month, p.Day);
  int64_t seconds = msec / 1000;
  p.Hour = static_cast<int>(seconds / 3600);
  p.Minute = static_cast<int>(seconds / 60 % 60);
  p.Second = static_cast<int>(seconds % 60);
  p.WeekDay = static_cast<int>(((days + 6) % 7 + 7) % 7) + 1;
  return p;
}

const std::string& MonthName(const TParts& p) {
  return MonthNames()[1][static_cast<size_t>(p.Month - 1)];
}

} // namespace

// --- calendar ------------------------------------------------------------------------------------

bool IsLeapYear(int year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int DaysInMonth(int year, int month) {
  static constexpr int Days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : Days[month - 1];
}

bool TryEncodeDate(int year, int month, int day, TDateTime& date) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month))
    return false;
  date = static_cast<TDateTime>(DaysFromCivil(year, month, day));
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime date = 0;
  return TryEncodeDate(year, month, day, date) ? date : 0;
}

bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& time) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 ||
      msec > 999)
    return false;
  int64_t total = ((hour * 60 + minute) * 60 + second) * 1000 + msec;
  time = static_cast<double>(total) / static_cast<double>(MSecsPerDay);
  return true;
}

TDateTime EncodeTime(int hour, int minute, int second, int msec) {
  TDateTime time = 0;
  return TryEncodeTime(hour, minute, second, msec, time) ? time : 0;
}

TDateTime ComposeDateTime(TDateTime date, TDateTime time) {
  return date < 0 ? date - time : date + time;
}

bool DecodeDate(TDateTime t, int& year, int& month, int& day) {
  int64_t days = 0;
  int64_t msec = 0;
  if (!SplitDateTime(t, days, msec)) {
    year = month = day = 0;
    return false;
  }
  CivilFromDays(days, year, month, day);
  return true;
}

bool DecodeTime(TDateTime t, int& hour, int& minute, int& second, int& msec) {
  int64_t days = 0;
  int64_t total = 0;
  if (!SplitDateTime(t, days, total)) {
    hour = minute = second = msec = 0;
    return false;
  }
  msec = static_cast<int>(total % 1000);
  total /= 1000;
  second = static_cast<int>(total % 60);
  minute = static_cast<int>(total / 60 % 60);
  hour = static_cast<int>(total / 3600);
  return true;
}

int DayOfWeek(TDateTime t) {
  int64_t days = 0;
  int64_t msec = 0;
  if (!SplitDateTime(t, days, msec)) return 0;
  // 1899-12-30 was a Saturday.
  return static_cast<int>(((days + 6) % 7 + 7) % 7) + 1;
}

int64_t DateTimeToUnix(TDateTime t) {
  if (!std::isfinite(t)) return 0;
  double linear = ToLinear(t);
  if (linear < static_cast<double>(MinDay) || linear >= static_cast<double>(MaxDay + 1)) return 0;
  return std::llround((linear - UnixDateDelta) * 86400.0);
}

TDateTime UnixToDateTime(int64_t seconds) {
  return FromLinear(static_cast<double>(seconds) / 86400.0 + UnixDateDelta);
}

bool TryStrToTime(std::string_view text, TDateTime& time) {
  int64_t fields[3] = {0, 0, 0};
  int count = 0;
  while (true) {
    size_t colon = text.find(':');
    if (count == 3) return false;
    if (!ParseUnsigned(text.substr(0, colon), fields[count])) return false;
    ++count;
    if (colon == std::string_view::npos) break;
    text.remove_prefix(colon + 1);
  }
  if (count < 2) return false;
  // Each field is at most NumberCap, so the narrowing below is harmless; the range is checked by
  // TryEncodeTime.
  return TryEncodeTime(static_cast<int>(fields[0]), static_cast<int>(fields[1]),
                       static_cast<int>(fields[2]), 0, time);
}

// --- month names ---------------------------------------------------------------------------------

const std::array<TMonthNames, 7>& MonthNames() {
  static const std::array<TMonthNames, 7> rows = {
      // Filled at start-up from the run-time short month names; without a locale module those
      // are the English abbreviations.
      EnglishMonths(),
      EnglishMonths(),
      // Rows 2, 5 (ISO-8859-1) and 6 (ISO-8859-2) hold bytes above 127. A letter that is also a
      // hexadecimal digit right after such a byte is escaped too: "d\xE9\x63", not "d\xE9c".
      TMonthNames{"jan", "f\xE9v", "mar", "avr", "mai", "jun", "jul", "ao\xFB", "sep", "oct", "nov",
                  "d\xE9\x63"},
      TMonthNames{"jan", "fev", "mar", "avr", "mai", "jun", "jul", "aou", "sep", "oct", "nov",
                  "dec"},
      TMonthNames{"Jan", "Feb", "Mar", "Apr", "Mai", "Jun", "Jul", "Aug", "Sep", "Okt", "Nov",
                  "Dez"},
      TMonthNames{"Jan", "Feb", "M\xE4r", "Apr", "Mai", "Jun", "Jul", "Aug", "Sep", "Okt", "Nov",
                  "Dez"},
      TMonthNames{"Led", "\xDAno", "B\xF8\x65", "Dub", "Kv\xEC", "\xC8\x65n", "\xC8\x65\x63", "Srp",
                  "Z\xE1\xF8", "\xD8\xEDj", "Lis", "Pro"},
  };
  return rows;
}

const TMonthNames& CustomMonthNames() {
  // Initialised once, like row 0, to the run-time short month names (English here).
  static const TMonthNames names = EnglishMonths();
  return names;
}

// --- time zone -----------------------------------------------------------------------------------

int32_t TimeZoneBias() {
  time_t now = ::time(nullptr);
  struct tm local = {};
  if (::localtime_r(&now, &local) == nullptr) return 0;
  return static_cast<int32_t>(local.tm_gmtoff / 60);
}

std::string FormatTimeZoneBias(int32_t bias) {
  int64_t magnitude = std::llabs(static_cast<int64_t>(bias));
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%c%02lld%02lld", bias < 0 ? '-' : '+',
                static_cast<long long>(magnitude / 60), static_cast<long long>(magnitude % 60));
  return buffer;
}

std::string TimeZone() {
  return FormatTimeZoneBias(TimeZoneBias());
}

// --- renderings ----------------------------------------------------------------------------------
// printf's integer conversions do not depend on the locale; every other byte is fixed here.

std::string Rfc822DateTime(TDateTime t) {
  TParts p = PartsForRendering(t);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%s, %d %s %04d %02d:%02d:%02d ", DayNames[p.WeekDay - 1],
                p.Day, MonthName(p).c_str(), p.Year, p.Hour, p.Minute, p.Second);
  return buffer + TimeZone();
}

std::string CDateTime(TDateTime t) {
  TParts p = PartsForRendering(t);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%s %2d %02d:%02d:%02d", MonthName(p).c_str(), p.Day, p.Hour,
                p.Minute, p.Second);
  return buffer;
}

std::string SimpleDateTime(TDateTime t) {
  TParts p = PartsForRendering(t);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%02d%02d%02d %02d%02d%02d", p.Year % 100, p.Month, p.Day,
                p.Hour, p.Minute, p.Second);
  return buffer;
}

std::string AnsiCDateTime(TDateTime t) {
  TParts p = PartsForRendering(t);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%s %s %d %02d:%02d:%02d %04d ", DayNames[p.WeekDay - 1],
                MonthName(p).c_str(), p.Day, p.Hour, p.Minute, p.Second, p.Year);
  return buffer;
}

// --- parsing -------------------------------------------------------------------------------------

bool DecodeTimeZone(std::string_view text, int32_t& zone) {
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    // RFC 1123 section 5.2.14: "-0000" says the local time of the sender's zone is unknown; it
    // is read as the local time here.
    if (text == "-0000") {
      zone = TimeZoneBias();
    } else if (text.size() > 4) {
      int64_t hours = IntegerOr(text.substr(1, 2), 0);
      int64_t minutes = IntegerOr(text.substr(3, 2), 0);
      int64_t value = hours * 60 + minutes;
      zone = static_cast<int32_t>(text.front() == '-' ? -value : value);
    }
    return true;
  }
  for (const TZoneName& z : ZoneNames) {
    if (text == z.Name) {
      zone = z.Hours * 60;
      return true;
    }
  }
  return false;
}

int GetMonthNumber(std::string_view text) {
  const std::string upper = UpperCase(text);
  const auto& rows = UpperMonthNames();
  for (size_t m = 0; m < 12; ++m)
    for (const TMonthNames& row : rows)
      if (upper == row[m]) return static_cast<int>(m) + 1;
  return 0;
}

TDateTime GetTimeFromStr(std::string_view text) {
  // Drop fractions of a second and suffixes ("09:30:00.123", "09:30:00PM").
  size_t colon = text.rfind(':');
  if (colon != std::string_view::npos && text.size() - colon - 1 > 2)
    text = text.substr(0, colon + 3);
  TDateTime time = 0;
  return TryStrToTime(text, time) ? time : -1;
}

TDateTime GetDateMDYFromStr(std::string_view text) {
  std::string_view rest = text;
  int64_t month = IntegerOr(FetchItem(rest, '-'), 12);
  int64_t day = IntegerOr(FetchItem(rest, '-'), 30);
  int64_t year = IntegerOr(TrimSpaces(rest), 1899);
  if (year < 1000) {
    if (year > 99)
      year += 1900;
    else if (year > 50)
      year += 1900;
    else if (year >= 0)
      year += 2000;
  }
  TDateTime date = 0;
  // The values are bounded by NumberCap, so they fit an int.
  if (!TryEncodeDate(static_cast<int>(year), static_cast<int>(month), static_cast<int>(day), date))
    return 0;
  return date;
}

TDateTime DecodeRfcDateTime(std::string_view text) {
  if (text.empty()) return 0;
  int day = 0;
  int month = 0;
  int64_t year = 0;
  int32_t zone = 0;
  TDateTime time = 0;

  // Dashes separate the parts of "3-Mar-2021" but sign a zone after a blank ("-0500"): keep the
  // latter, turn the former into blanks.
  std::string normal = ReplaceString(text, " -", " #");
  normal = ReplaceString(normal, "-", " ");
  normal = ReplaceString(normal, " #", " -");

  std::string_view rest = normal;
  while (!rest.empty()) {
    // Each token is classified in this order; the first match wins, the rest (day names,
    // comments, a time without seconds, numbers that fit nothing) is ignored.
    const std::string token = UpperCase(FetchItem(rest, ' '));
    if (DecodeTimeZone(token, zone)) continue;
    int64_t number = 0;
    const bool positive = ParseUnsigned(token, number) && number > 0;
    const size_t firstColon = token.find(':');
    if (positive && number < 32 && day == 0) {
      day = static_cast<int>(number);
    } else if (positive && year == 0 && (month > 0 || number > 12)) {
      // Two-digit years: 00..31 are this century, 32..99 the last one.
      year = number;
      if (year < 32) year += 2000;
      if (year < 1000) year += 1900;
    } else if (firstColon != std::string::npos && token.rfind(':') > firstColon) {
      TDateTime t = GetTimeFromStr(token);
      if (t != -1) time = t;
    } else if (token == "DST") {
      // Saturates long before overflow; no real zone is more than a day away.
      if (zone < 100000) zone += 60;
    } else if (month == 0) {
      month = GetMonthNumber(token);
    }
  }

  if (year == 0) year = 1980;
  if (year > 9999) year = 9999;
  if (month < 1) month = 1;
  if (day < 1) day = 1;
  const int lastDay = DaysInMonth(static_cast<int>(year), month);
  if (day > lastDay) day = lastDay;

  // Shift from the text's zone to local time: whole days first, then hours and minutes. On the
  // plain time line, so that dates before 1899-12-30 move the right way too.
  double result = EncodeDate(static_cast<int>(year), month, day) + time;
  const int64_t difference = static_cast<int64_t>(zone) - TimeZoneBias();
  const int64_t days = difference / 1440;
  const int64_t minutes = difference % 1440;
  result -= static_cast<double>(days);
  const TDateTime shift = EncodeTime(static_cast<int>(std::llabs(minutes) / 60),
                                     static_cast<int>(std::llabs(minutes) % 60), 0, 0);
  result = minutes < 0 ? result + shift : result - shift;
  return FromLinear(result);
}

// --- clock and tick ------------------------------------------------------------------------------

TDateTime GetUTTime() {
  struct timespec now = {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const double seconds =
      static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec / 1000) / 1000000.0;
  return seconds / 86400.0 + UnixDateDelta;
}

bool UTTimeToTimeval(TDateTime t, timeval& tv) {
  const double seconds = (t - UnixDateDelta) * 86400.0;
  // Far beyond any clock a system accepts, and well inside time_t.
  if (!std::isfinite(seconds) || std::fabs(seconds) > 1e15) return false;
  int64_t whole = static_cast<int64_t>(std::trunc(seconds));
  int64_t micro = std::llround((seconds - std::trunc(seconds)) * 1000000.0);
  // A valid timeval holds 0..999999 microseconds.
  if (micro >= 1000000) {
    micro -= 1000000;
    ++whole;
  } else if (micro < 0) {
    micro += 1000000;
    --whole;
  }
  tv.tv_sec = static_cast<time_t>(whole);
  tv.tv_usec = static_cast<suseconds_t>(micro);
  return true;
}

bool SetUTTime(TDateTime t) {
  timeval tv = {};
  if (!UTTimeToTimeval(t, tv)) return false;
  return ::settimeofday(&tv, nullptr) == 0;
}

uint32_t GetTick() {
  struct timespec now = {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  const uint64_t msec =
      static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(msec);
}

uint32_t TickDelta(uint32_t oldTick, uint32_t newTick) {
  if (oldTick == newTick) return 0;
  // A counter read before and after its wrap: move both by half the range so the subtraction
  // does not wrap.
  if (newTick < oldTick) {
    oldTick += 0x80000000u;
    newTick += 0x80000000u;
  }
  uint32_t result = newTick - oldTick;
  if (newTick < oldTick) result = 0u - result;
  return result;
}

} // namespace netloom
