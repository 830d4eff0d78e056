// InlineDecode over arbitrary bytes: into UTF-8, and into a second character set chosen by the
// first byte. A value without "=?" must come back as it was, and whatever InlineEncode writes
// from UTF-8 to UTF-8 must decode to the bytes it started from.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "net/codec/charset.h"
#include "net/mime/encoded_word.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const std::string decoded = netloom::InlineDecode(input, netloom::UTF_8);
  if (input.find("=?") == std::string_view::npos) FUZZ_CHECK(decoded == input);

  if (size > 0) {
    const auto target = static_cast<netloom::TMimeChar>(data[0] % netloom::MimeCharCount);
    netloom::InlineDecode(input.substr(1), target);
  }

  // Same charset on both sides: no conversion, so the round trip is exact for any bytes.
  if (size <= 4096) {
    const std::string encoded = netloom::InlineEncode(input, netloom::UTF_8, netloom::UTF_8);
    FUZZ_CHECK(netloom::InlineDecode(encoded, netloom::UTF_8) == input);
  }
  netloom::NeedInline(input);
  return 0;
}
