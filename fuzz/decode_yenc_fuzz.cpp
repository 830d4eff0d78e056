// DecodeYEnc over arbitrary bytes: one output byte per input byte, less one per escape.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "net/codec/transfer_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string_view Input(reinterpret_cast<const char*>(Data), Size);

  const std::string Bytes = netloom::DecodeYEnc(Input);
  size_t Escapes = 0;
  for (size_t Index = 0; Index < Size; ++Index)
    if (Data[Index] == '=') {
      ++Escapes;
      ++Index; // the escaped byte, or past the end when '=' is the last byte
    }
  FUZZ_CHECK(Bytes.size() == Size - Escapes);
  // Text without escapes shifts every byte by 42.
  if (Escapes == 0)
    for (size_t Index = 0; Index < Size; ++Index)
      FUZZ_CHECK(static_cast<unsigned char>(Bytes[Index] + 42) == Data[Index]);
  return 0;
}
