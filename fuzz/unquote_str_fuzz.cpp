// UnquoteStr over arbitrary text, and the round trip with QuoteStr: quoting any bytes and
// unquoting them again gives them back. The first input byte picks the quote byte.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "net/base/text_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const char quote = (data[0] & 1) != 0 ? '\'' : '"';
  const std::string_view value(reinterpret_cast<const char*>(data) + 1, size - 1);

  const std::string unquoted = netloom::UnquoteStr(value, quote);
  FUZZ_CHECK(unquoted.size() <= value.size());
  // Only quote bytes are ever dropped.
  FUZZ_CHECK(value.size() - unquoted.size() <=
             static_cast<size_t>(netloom::CountOfChar(value, quote)));

  const std::string quoted = netloom::QuoteStr(value, quote);
  FUZZ_CHECK(quoted.size() ==
             value.size() + 2 + static_cast<size_t>(netloom::CountOfChar(value, quote)));
  FUZZ_CHECK(netloom::UnquoteStr(quoted, quote) == value);
  return 0;
}
