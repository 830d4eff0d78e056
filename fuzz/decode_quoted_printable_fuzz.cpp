// The escape decoders ('=' for quoted-printable, '%' for URLs) over arbitrary bytes: an escape
// never lengthens the text, and every escape encoder's output decodes back to its input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "net/codec/transfer_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string_view Input(reinterpret_cast<const char*>(Data), Size);

  const std::string Text = netloom::DecodeQuotedPrintable(Input);
  FUZZ_CHECK(Text.size() <= Size);
  // Without a delimiter there is nothing to decode.
  if (Input.find('=') == std::string_view::npos) FUZZ_CHECK(Text == Input);
  FUZZ_CHECK(netloom::DecodeURL(Input).size() <= Size);

  FUZZ_CHECK(netloom::DecodeQuotedPrintable(netloom::EncodeQuotedPrintable(Input)) == Input);
  FUZZ_CHECK(netloom::DecodeQuotedPrintable(netloom::EncodeSafeQuotedPrintable(Input)) == Input);
  FUZZ_CHECK(netloom::DecodeURL(netloom::EncodeURL(Input)) == Input);
  FUZZ_CHECK(netloom::DecodeURL(netloom::EncodeURLElement(Input)) == Input);
  return 0;
}
