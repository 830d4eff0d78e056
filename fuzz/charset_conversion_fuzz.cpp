// CharsetConversionTrans over arbitrary bytes and identifier pairs, on the built-in converters
// and through the conversion library. Input: source identifier, target identifier, a flags byte
// (bit 0: built-in path only, bit 1: transliterate, bit 2: the Czech transform table, bit 3:
// also pick a character set for the text), then the text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "net/codec/charset.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace netloom;
  if (size < 3) return 0;
  const auto from = static_cast<TMimeChar>(data[0] % MimeCharCount);
  const auto to = static_cast<TMimeChar>(data[1] % MimeCharCount);
  const uint8_t flags = data[2];
  const std::string_view text(reinterpret_cast<const char*>(data + 3), size - 3);

  const bool saved = DisableIconv;
  DisableIconv = flags & 1;
  const TTransformTable& table = flags & 4 ? Replace_Czech : Replace_None;
  const std::string result = CharsetConversionTrans(text, from, to, table, flags & 2);
  if (from == to && !(flags & 4)) FUZZ_CHECK(result == text);

  if (DisableIconv && !(flags & 4)) {
    // The built-in converters joined directly must give what the pivot gives.
    const bool singleFrom = !SetTwo.Contains(from) && !SetFour.Contains(from);
    const bool singleTo = !SetTwo.Contains(to) && !SetFour.Contains(to);
    if (singleFrom && (singleTo || to == UTF_8) && from != to) {
      const std::string pivot = InternalToUcs(text, from);
      FUZZ_CHECK(result == CharsetConversionTrans(pivot, UCS_2, to, Replace_None, flags & 2));
    }
    // A single-byte target gets at most one byte per character.
    if (singleTo && from != to) FUZZ_CHECK(result.size() <= InternalToUcs(text, from).size() / 2);
  }
  if (flags & 8) {
    const TMimeChar ideal = IdealCharsetCoding(text, from, IdealCharsets);
    FUZZ_CHECK(IdealCharsets.Contains(ideal));
  }
  DisableIconv = saved;
  return 0;
}
