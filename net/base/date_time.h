// Dates and times: the calendar arithmetic of TDateTime, the local time-zone offset, the fixed
// renderings used in mail and HTTP headers, a tolerant parser for header dates (RFC 822 and its
// many variants), the UTC system clock and a millisecond tick for time-outs.
//
// All renderings are locale-independent: separators and names are fixed bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

struct timeval;

namespace netloom {

// Days since 1899-12-30 00:00; the fraction is the time of day. Local time unless said otherwise.
// Before 1899-12-30 the value is negative and, by the platform convention, its whole part is the
// day and the absolute value of its fraction the time of day: -1.25 is 1899-12-29 06:00.
using TDateTime = double;

// Days between 1899-12-30 and the Unix epoch 1970-01-01.
inline constexpr TDateTime UnixDateDelta = 25569.0;

// --- calendar ------------------------------------------------------------------------------------
// The proleptic Gregorian calendar for the years 1 to 9999, the range of TDateTime values that the
// decoders accept.

bool IsLeapYear(int year);
// 28..31; 0 for a month outside 1..12.
int DaysInMonth(int year, int month);

// False (and `date` untouched) for an impossible date or a year outside 1..9999.
bool TryEncodeDate(int year, int month, int day, TDateTime& date);
// The date, or 0 for an impossible one.
TDateTime EncodeDate(int year, int month, int day);
// The time of day as a fraction of a day; false for hour > 23, minute or second > 59, or
// millisecond > 999.
bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& time);
// The time, or 0 for an impossible one.
TDateTime EncodeTime(int hour, int minute, int second, int msec);
// A whole date and a time of day joined by the platform convention (the time is subtracted from
// a negative date).
TDateTime ComposeDateTime(TDateTime date, TDateTime time);

// Split a value into its parts, rounded to the nearest millisecond (a time that rounds up to
// midnight belongs to the next day). A value that is not finite or lies outside the years
// 1..9999 gives false and zero parts.
bool DecodeDate(TDateTime t, int& year, int& month, int& day);
bool DecodeTime(TDateTime t, int& hour, int& minute, int& second, int& msec);
// 1 = Sunday .. 7 = Saturday; 0 for a value that DecodeDate rejects.
int DayOfWeek(TDateTime t);

// Seconds since 1970-01-01 00:00, rounded; 0 for a value that is not finite or out of range.
int64_t DateTimeToUnix(TDateTime t);
TDateTime UnixToDateTime(int64_t seconds);

// Parses "h:m" or "h:m:s" (decimal digits only, hour 0..23, minute and second 0..59) into a time
// of day; anything else gives false.
bool TryStrToTime(std::string_view text, TDateTime& time);

// --- month names ---------------------------------------------------------------------------------

using TMonthNames = std::array<std::string, 12>;

// The month-name rows used by the parser, January first. Row 0 holds the run-time short month
// names (English abbreviations here), row 1 the English abbreviations used by every rendering,
// rows 2 and 3 French with and without accents (ISO-8859-1), rows 4 and 5 German without and
// with umlaut (ISO-8859-1), row 6 Czech (ISO-8859-2).
const std::array<TMonthNames, 7>& MonthNames();
// The custom month list the parser also accepts; filled once, on first use, with the run-time
// short month names.
const TMonthNames& CustomMonthNames();

// --- time zone -----------------------------------------------------------------------------------

// The local offset from UTC in minutes, positive east of Greenwich, as now in force.
int32_t TimeZoneBias();
// A bias as "+hhmm" (zero or east) or "-hhmm".
std::string FormatTimeZoneBias(int32_t bias);
// FormatTimeZoneBias(TimeZoneBias()), e.g. "+0900".
std::string TimeZone();

// --- renderings ----------------------------------------------------------------------------------
// The time is written as given; values that are not finite or out of range render as
// 1899-12-30 00:00:00.

// "Wed, 3 Mar 2021 09:30:00 +0900" (RFC 822 section 5): the local zone now in force is appended.
std::string Rfc822DateTime(TDateTime t);
// "Jan  5 09:30:00" (the syslog form).
std::string CDateTime(TDateTime t);
// "210303 093000": yymmdd hhnnss.
std::string SimpleDateTime(TDateTime t);
// "Wed Mar 3 09:30:00 2021 " (the C asctime order, with one trailing blank).
std::string AnsiCDateTime(TDateTime t);

// --- parsing -------------------------------------------------------------------------------------

// A zone token in minutes east of UTC: "+hhmm"/"-hhmm" (RFC 822 section 5.1; "-0000" means the
// local zone) or one of the zone names in the table of date_time.cpp. False when the token is no
// zone; a signed token shorter than five bytes is accepted and leaves `zone` unchanged.
bool DecodeTimeZone(std::string_view text, int32_t& zone);
// 1..12 for a month abbreviation of any row or of the custom list (ASCII case ignored), else 0.
int GetMonthNumber(std::string_view text);
// The time of day of "hh:mm:ss" (anything after two bytes past the last colon is dropped), or -1.
TDateTime GetTimeFromStr(std::string_view text);
// The date of "month-day-year", or 0.
TDateTime GetDateMDYFromStr(std::string_view text);
// The local date and time of a header date in any of the usual forms; 0 only for an empty text.
TDateTime DecodeRfcDateTime(std::string_view text);

// --- clock and tick ------------------------------------------------------------------------------

// The current UTC time from the system clock, microseconds included.
TDateTime GetUTTime();
// The timeval that SetUTTime hands to the system for the UTC time `t`; false when `t` is not
// finite or does not fit.
bool UTTimeToTimeval(TDateTime t, timeval& tv);
// Sets the system clock to the UTC time `t`; false when the system refuses.
bool SetUTTime(TDateTime t);

// Milliseconds of a clock that only moves forward, wrapping at 2^32.
uint32_t GetTick();
// Elapsed ticks from `oldTick` to `newTick`, across one wrap of the counter.
uint32_t TickDelta(uint32_t oldTick, uint32_t newTick);

} // namespace netloom
