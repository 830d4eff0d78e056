// DecodeYEnc over arbitrary bytes: one output byte per input byte, less one per escape.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/codec/transfer_codec.h"

namespace {

void Check(bool Condition) {
  if (!Condition) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string_view Input(reinterpret_cast<const char*>(Data), Size);

  const std::string Bytes = netloom::DecodeYEnc(Input);
  size_t Escapes = 0;
  for (size_t Index = 0; Index < Size; ++Index)
    if (Data[Index] == '=') {
      ++Escapes;
      ++Index; // the escaped byte, or past the end when '=' is the last byte
    }
  Check(Bytes.size() == Size - Escapes);
  // Text without escapes shifts every byte by 42.
  if (Escapes == 0)
    for (size_t Index = 0; Index < Size; ++Index)
      Check(static_cast<unsigned char>(Bytes[Index] + 42) == Data[Index]);
  return 0;
}
