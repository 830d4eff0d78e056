// DecodeBase64 and DecodeBase64mod over arbitrary bytes. The lenient decoder's fast path (whole
// groups through lookup tables) must agree with a byte-by-byte reading of the same rule, and
// both alphabets must give back whatever they encoded.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "net/codec/transfer_codec.h"

namespace {

// The lenient rule, one byte at a time: skip non-digits, four digits give three bytes, three or
// two leftover digits give two or one byte.
std::string ReferenceDecode(std::string_view Text) {
  std::string Out;
  uint32_t Bits = 0;
  int Count = 0;
  for (unsigned char Byte : Text) {
    if (Byte < 33 || Byte > 127) continue;
    size_t Digit = netloom::Base64Alphabet.substr(0, 64).find(static_cast<char>(Byte));
    if (Digit == std::string_view::npos) continue;
    Bits = Bits << 6 | static_cast<uint32_t>(Digit);
    if (++Count == 4) {
      Out += static_cast<char>(Bits >> 16);
      Out += static_cast<char>(Bits >> 8);
      Out += static_cast<char>(Bits);
      Bits = 0;
      Count = 0;
    }
  }
  if (Count == 3) {
    Out += static_cast<char>(Bits >> 10);
    Out += static_cast<char>(Bits >> 2);
  } else if (Count == 2) {
    Out += static_cast<char>(Bits >> 4);
  }
  return Out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string_view Input(reinterpret_cast<const char*>(Data), Size);

  const std::string Decoded = netloom::DecodeBase64(Input);
  // Three bytes per four digits at most, also for the two or three digits left at the end.
  FUZZ_CHECK(Decoded.size() <= Size * 3 / 4);
  FUZZ_CHECK(Decoded == ReferenceDecode(Input));

  const std::string Strict = netloom::DecodeBase64mod(Input);
  FUZZ_CHECK(Strict.size() <= (Size + 3) / 4 * 3);

  FUZZ_CHECK(netloom::DecodeBase64(netloom::EncodeBase64(Input)) == Input);
  FUZZ_CHECK(netloom::DecodeBase64mod(netloom::EncodeBase64mod(Input)) == Input);
  return 0;
}
