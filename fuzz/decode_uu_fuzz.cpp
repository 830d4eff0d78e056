// DecodeUU over arbitrary lines: a line holds at most 63 bytes, and the strict group decoder
// under it gives at most three bytes per four characters. Lines made by EncodeUU decode back,
// unless their text happens to begin like a begin, end or table line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "net/codec/transfer_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string_view Input(reinterpret_cast<const char*>(Data), Size);

  const std::string Bytes = netloom::DecodeUU(Input);
  FUZZ_CHECK(Bytes.size() <= 63);
  if (!Bytes.empty()) {
    // The count character alone decides the length.
    unsigned char Count = Data[0];
    FUZZ_CHECK(Bytes.size() == (Count == '`' ? 0u : Count - 32u));
  }
  FUZZ_CHECK(netloom::Decode4to3(Input, netloom::UUAlphabet).size() <= (Size + 3) / 4 * 3);

  const std::string_view Short = Input.substr(0, 63);
  const std::string Line = netloom::EncodeUU(Short);
  FUZZ_CHECK(Line.size() == 1 + (Short.size() * 4 + 2) / 3);
  // Every encoded line is complete, so it decodes whatever its first letters spell.
  FUZZ_CHECK(netloom::DecodeUU(Line) == Short);
  if (Size >= 64) FUZZ_CHECK(netloom::EncodeUU(Input).empty());
  return 0;
}
