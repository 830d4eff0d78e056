// UTF8toUCS4 over arbitrary bytes. Every character becomes one 4-byte unit; UCS4toUTF8 writes
// each unit (up to 31 bits) so that it reads back the same; and the built-in reader's direct
// UTF-8 path gives the same UCS-2 as reading the UCS-4 units.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "net/codec/charset.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace netloom;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::string ucs4 = UTF8toUCS4(text);
  FUZZ_CHECK(ucs4.size() % 4 == 0);
  FUZZ_CHECK(ucs4.size() <= 4 * text.size());

  const std::string again = UTF8toUCS4(UCS4toUTF8(ucs4));
  FUZZ_CHECK(again.size() == ucs4.size());
  for (size_t index = 0; index < ucs4.size(); index += 4) {
    // Six bytes of UTF-8 carry 31 bits: the 32nd is lost.
    FUZZ_CHECK((again[index] & 0x80) == 0);
    FUZZ_CHECK((again[index] & 0x7F) == (ucs4[index] & 0x7F));
    FUZZ_CHECK(again.compare(index + 1, 3, ucs4, index + 1, 3) == 0);
  }

  FUZZ_CHECK(InternalToUcs(text, UTF_8) == InternalToUcs(ucs4, UCS_4));
  return 0;
}
