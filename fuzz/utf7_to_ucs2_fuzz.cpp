// UTF7toUCS2 over arbitrary bytes, standard (first byte even) or modified (odd). Whatever the
// input, the result is whole 16-bit units; and taken as UCS-2, the same bytes come back
// unchanged through UCS2toUTF7 and UTF7toUCS2.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "net/codec/charset.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace netloom;
  if (size < 1) return 0;
  const bool modified = data[0] & 1;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  const std::string ucs2 = UTF7toUCS2(text, modified);
  FUZZ_CHECK(ucs2.size() % 2 == 0);
  FUZZ_CHECK(ucs2.size() <= 2 * text.size());
  FUZZ_CHECK(UTF7toUCS2(UCS2toUTF7(ucs2, modified), modified) == ucs2);

  const std::string_view units = text.substr(0, text.size() & ~size_t{1});
  FUZZ_CHECK(UTF7toUCS2(UCS2toUTF7(units, modified), modified) == units);
  return 0;
}
