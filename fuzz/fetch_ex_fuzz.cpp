// FetchEx, FetchBin and Fetch over arbitrary text. The first input byte picks the delimiter (one
// or two of the following bytes) and the quote byte; the rest is the value. Fetching must never
// lose a byte: item, delimiter and remaining value rebuild the input whenever a delimiter was
// taken, and a loop of fetches always ends.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "net/base/text_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t delimiterLength = 1 + (data[0] & 1);
  const std::string delimiter(input.substr(1, delimiterLength));
  const char quote = (data[0] & 2) != 0 ? '\'' : '"';
  const std::string original(input.substr(1 + delimiterLength));

  std::string value = original;
  const std::string item = netloom::FetchEx(value, delimiter, quote);
  if (item.size() == original.size()) {
    FUZZ_CHECK(item == original && value.empty());
  } else {
    FUZZ_CHECK(item + delimiter + value == original);
  }

  value = original;
  const std::string bin = netloom::FetchBin(value, delimiter);
  if (bin.size() == original.size()) {
    FUZZ_CHECK(bin == original && value.empty());
  } else {
    FUZZ_CHECK(bin + delimiter + value == original);
    // An unquoted delimiter can only come at or after the first one.
    FUZZ_CHECK(item.size() >= bin.size());
  }
  value = original;
  const std::string trimmed = netloom::Fetch(value, delimiter);
  FUZZ_CHECK(trimmed == netloom::TrimSP(bin));

  // Taking every item off in turn consumes the value, each round the item and at most one
  // delimiter, and always ends.
  value = original;
  while (!value.empty()) {
    const size_t before = value.size();
    const size_t taken = netloom::FetchEx(value, delimiter, quote).size();
    FUZZ_CHECK(value.size() < before);
    FUZZ_CHECK(before - value.size() == taken || before - value.size() == taken + delimiter.size());
  }
  FUZZ_CHECK(netloom::SeparateLeft(original, delimiter) == bin);
  return 0;
}
