// The top-level mail header over arbitrary bytes: the bytes are split into lines and read with
// DecodeHeaders, the fields are written with EncodeHeaders in front of two lines of body, and what
// was written is read again. Whatever the input, the written block is one header line per list
// line with no blank line inside it, the body follows it unchanged, and the fields that can make
// the trip come back as they went.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "net/base/string_list.h"
#include "net/base/text_util.h"
#include "net/codec/charset.h"
#include "net/mime/mess_header.h"

namespace {

bool IsUtf8(const std::string& text) {
  return netloom::UCS4toUTF8(netloom::UTF8toUCS4(text)) == text;
}

bool HasLineBreak(std::string_view line) {
  return line.find_first_of("\r\n") != std::string_view::npos;
}

// A line that the header reader would join to the line before it.
bool ReadsAsContinuation(std::string_view line) {
  return !line.empty() && std::string_view(" \t\":=").find(line.front()) != std::string_view::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  netloom::TStringList lines;
  lines.SetText(std::string_view(reinterpret_cast<const char*>(data), size));

  netloom::TMessHeader first;
  first.DecodeHeaders(lines);
  for (const std::string& line : first.CustomHeaders())
    FUZZ_CHECK(!line.empty() && !HasLineBreak(line));
  FUZZ_CHECK(first.Priority() >= netloom::MP_unknown && first.Priority() <= netloom::MP_high);

  netloom::TStringList written{"", "body"};
  netloom::TMessHeader copy = first;
  copy.EncodeHeaders(written);
  FUZZ_CHECK(written.Count() >= 6);
  FUZZ_CHECK(written[written.Count() - 2].empty() && written[written.Count() - 1] == "body");
  FUZZ_CHECK(written[0].starts_with("From: "));
  for (int i = 0; i < written.Count() - 2; ++i)
    FUZZ_CHECK(!netloom::Trim(written[i]).empty() && !HasLineBreak(written[i]));
  FUZZ_CHECK(copy.Date() != 0);

  netloom::TMessHeader second;
  second.DecodeHeaders(written);
  // Normal priority is written as none.
  FUZZ_CHECK(second.Priority() ==
             (first.Priority() == netloom::MP_normal ? netloom::MP_unknown : first.Priority()));
  FUZZ_CHECK(second.MessageID() == first.MessageID());
  // Bytes that are not UTF-8 claim a charset they are not in and cannot go out unchanged.
  if (IsUtf8(first.Subject())) FUZZ_CHECK(second.Subject() == first.Subject());
  if (IsUtf8(first.Organization())) FUZZ_CHECK(second.Organization() == first.Organization());
  // Only the block's first line can be a custom line that begins like a continuation; written
  // after the known lines it joins the one before it.
  if (first.CustomHeaders().Empty() || !ReadsAsContinuation(first.CustomHeaders()[0]))
    FUZZ_CHECK(second.CustomHeaders() == first.CustomHeaders());
  return 0;
}
