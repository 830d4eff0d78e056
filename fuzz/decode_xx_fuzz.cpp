// DecodeXX over arbitrary lines: at most 63 bytes, exactly as many as the count character says.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "net/codec/transfer_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string_view Input(reinterpret_cast<const char*>(Data), Size);

  const std::string Bytes = netloom::DecodeXX(Input);
  FUZZ_CHECK(Bytes.size() <= 63);
  if (!Bytes.empty()) FUZZ_CHECK(Bytes.size() == netloom::XXAlphabet.find(Input[0]));
  return 0;
}
