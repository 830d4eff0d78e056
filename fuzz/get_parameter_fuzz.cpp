// GetParameter and ParseParameters over a header value. The input's first line is the
// parameter name, the rest the header value. Besides not failing, a value written with QuoteStr
// as "name=<quoted>" must be read back unchanged, whatever bytes it holds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "net/base/string_list.h"
#include "net/base/text_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t newline = input.find('\n');
  const std::string_view name = input.substr(0, newline);
  const std::string_view value =
      newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);

  const std::string found = netloom::GetParameter(value, name);
  FUZZ_CHECK(found.size() <= value.size());

  netloom::TStringList items;
  netloom::ParseParameters(value, items);
  size_t total = 0;
  for (const auto& item : items)
    total += item.size();
  FUZZ_CHECK(total <= value.size());
  FUZZ_CHECK(static_cast<size_t>(items.Count()) <= value.size());
  FUZZ_CHECK(items.Empty() == value.empty());

  // A name of letters only cannot be confused with the syntax around it.
  std::string letters;
  for (char c : name)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) letters += c;
  if (!letters.empty()) {
    const std::string written = letters + "=" + netloom::QuoteStr(value, '"');
    FUZZ_CHECK(netloom::GetParameter(written, letters) == value);
    FUZZ_CHECK(netloom::GetParameter("x/y; " + written, netloom::UpperCase(letters)) == value);
  }
  return 0;
}
