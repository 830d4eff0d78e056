// GetParameterRfc2231 over a header value. The input's first byte picks the target character
// set, the rest up to the first newline is the parameter name, and what follows is the header
// value. Besides not failing: a value without '*' must read as GetParameter reads it, and any
// bytes written as percent-encoded continuations in reverse order (so that *10 comes before *9)
// must be read back unchanged when no conversion is asked for.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "net/base/text_util.h"
#include "net/codec/charset.h"
#include "net/mime/mime_parameter.h"

namespace {

std::string PercentEncode(std::string_view Bytes) {
  static const char Hex[] = "0123456789ABCDEF";
  std::string Result;
  for (unsigned char C : Bytes) {
    Result += '%';
    Result += Hex[C >> 4];
    Result += Hex[C & 15];
  }
  return Result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const auto target = static_cast<netloom::TMimeChar>(data[0] % netloom::MimeCharCount);
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t newline = input.find('\n');
  const std::string_view name = input.substr(0, newline);
  const std::string_view value =
      newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);

  const std::string found = netloom::GetParameterRfc2231(value, name, target);
  if (value.find('*') == std::string_view::npos)
    FUZZ_CHECK(found == netloom::GetParameter(value, name));

  // A name of letters only cannot be confused with the syntax around it.
  std::string letters;
  for (char c : name)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) letters += c;
  if (!letters.empty() && value.size() <= 4096) {
    // UTF-8 to UTF-8 and an unknown charset both leave the bytes as they are.
    const std::string single = "x/y; " + letters + "*=utf-8'en'" + PercentEncode(value);
    FUZZ_CHECK(netloom::GetParameterRfc2231(single, netloom::UpperCase(letters), netloom::UTF_8) ==
               value);

    // Sections of at most three bytes, listed from the last to the first, the plain form first.
    std::string continued = "x/y; " + letters + "=\"plain\"";
    const size_t sections = value.empty() ? 1 : (value.size() + 2) / 3;
    for (size_t n = sections; n-- > 0;) {
      continued += "; " + letters + "*" + std::to_string(n) + "*=";
      if (n == 0) continued += "x-unknown-set''";
      continued += PercentEncode(value.substr(std::min(n * 3, value.size()), 3));
    }
    const std::string joined = netloom::GetParameterRfc2231(continued, letters, target);
    // The cap on sections cuts longer values.
    FUZZ_CHECK(joined == value.substr(0, 3000));
  }
  return 0;
}
