// The header date parser and the token parsers behind it over arbitrary bytes. Every result must
// be a usable value: a finite date-time that renders, a zone within what four digits can say, a
// time of day or -1, a whole date or 0, a month number 0..12. The first eight bytes, taken as a
// double, also feed the renderings, so NaN, infinities and huge values pass through them.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "net/base/date_time.h"

namespace {

void Render(netloom::TDateTime t) {
  FUZZ_CHECK(netloom::Rfc822DateTime(t).size() < 64);
  FUZZ_CHECK(netloom::CDateTime(t).size() < 32);
  FUZZ_CHECK(netloom::SimpleDateTime(t).size() == 13);
  FUZZ_CHECK(netloom::AnsiCDateTime(t).size() < 32);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const netloom::TDateTime decoded = netloom::DecodeRfcDateTime(input);
  FUZZ_CHECK(std::isfinite(decoded));
  FUZZ_CHECK(!input.empty() || decoded == 0);
  Render(decoded);

  int32_t zone = 12345;
  const int32_t bias = netloom::TimeZoneBias();
  if (netloom::DecodeTimeZone(input, zone))
    FUZZ_CHECK(zone == 12345 || zone == bias || (zone >= -6039 && zone <= 6039));
  else
    FUZZ_CHECK(zone == 12345);

  const netloom::TDateTime time = netloom::GetTimeFromStr(input);
  FUZZ_CHECK(time == -1 || (time >= 0 && time < 1));

  const netloom::TDateTime date = netloom::GetDateMDYFromStr(input);
  int y = 0, m = 0, d = 0;
  FUZZ_CHECK(date == std::trunc(date) && netloom::DecodeDate(date, y, m, d));

  const int month = netloom::GetMonthNumber(input);
  FUZZ_CHECK(month >= 0 && month <= 12);

  if (size >= sizeof(double)) {
    double raw = 0;
    std::memcpy(&raw, data, sizeof raw);
    Render(raw);
    int h = 0, mi = 0, s = 0, ms = 0;
    netloom::DecodeTime(raw, h, mi, s, ms);
    FUZZ_CHECK(h >= 0 && h < 24 && mi >= 0 && mi < 60 && s >= 0 && s < 60 && ms >= 0 && ms < 1000);
    netloom::DateTimeToUnix(raw);
    netloom::DayOfWeek(raw);
  }
  return 0;
}
