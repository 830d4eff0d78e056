// The escape decoders ('=' for quoted-printable, '%' for URLs) over arbitrary bytes: an escape
// never lengthens the text, and every escape encoder's output decodes back to its input.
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

  const std::string Text = netloom::DecodeQuotedPrintable(Input);
  Check(Text.size() <= Size);
  // Without a delimiter there is nothing to decode.
  if (Input.find('=') == std::string_view::npos) Check(Text == Input);
  Check(netloom::DecodeURL(Input).size() <= Size);

  Check(netloom::DecodeQuotedPrintable(netloom::EncodeQuotedPrintable(Input)) == Input);
  Check(netloom::DecodeQuotedPrintable(netloom::EncodeSafeQuotedPrintable(Input)) == Input);
  Check(netloom::DecodeURL(netloom::EncodeURL(Input)) == Input);
  Check(netloom::DecodeURL(netloom::EncodeURLElement(Input)) == Input);
  return 0;
}
