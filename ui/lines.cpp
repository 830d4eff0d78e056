#include "ui/lines.h"

#include <cstdint>

#include "net/base/stream.h"

namespace ui {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD"; // U+FFFD

// The length of the well-formed sequence at Text[I], or 0 when the bytes there are ill-formed;
// Maximal is set to the length of the maximal subpart (at least 1) that one U+FFFD replaces.
size_t SequenceAt(std::string_view Text, size_t I, size_t& Maximal) {
  const auto byte = [&](size_t K) { return static_cast<uint8_t>(Text[K]); };
  const uint8_t lead = byte(I);
  Maximal = 1;
  size_t length = 0;
  uint8_t low = 0x80, high = 0xBF; // the range of the second byte (Unicode table 3-7)
  if (lead >= 0x01 && lead <= 0x7F) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F; // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F; // nothing above U+10FFFF
  } else {
    return 0; // a 0 byte, a continuation byte, C0, C1 or F5..FF
  }
  for (size_t k = 1; k < length; ++k) {
    if (I + k >= Text.size()) return 0;
    const uint8_t b = byte(I + k);
    const bool fits = k == 1 ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xBF);
    if (!fits) return 0;
    Maximal = k + 1;
  }
  return length;
}

} // namespace

std::string ValidUtf8(std::string_view Text) {
  std::string result;
  result.reserve(Text.size());
  size_t i = 0;
  while (i < Text.size()) {
    size_t maximal = 1;
    const size_t length = SequenceAt(Text, i, maximal);
    if (length > 0) {
      result.append(Text.substr(i, length));
      i += length;
    } else {
      result.append(kReplacement);
      i += maximal;
    }
  }
  return result;
}

bool IsValidUtf8(std::string_view Text) {
  size_t i = 0;
  while (i < Text.size()) {
    size_t maximal = 1;
    const size_t length = SequenceAt(Text, i, maximal);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

// Text that is valid already goes through as it is: a message's text can be hundreds of MiB.
void TLines::Add(std::string_view Line) {
  if (IsValidUtf8(Line)) {
    DoAdd(Line);
  } else {
    DoAdd(ValidUtf8(Line));
  }
}

void TLines::SetText(std::string_view Value) {
  if (IsValidUtf8(Value)) {
    DoSetText(Value);
  } else {
    DoSetText(ValidUtf8(Value));
  }
}

void TLines::SaveToFile(const std::string& FileName) const {
  // The text goes into the stream without a copy: a memo may hold hundreds of MiB.
  const netloom::TMemoryStream stream(Text());
  stream.SaveToFile(FileName);
}

void TStringLines::DoAdd(std::string_view Line) {
  // Every line break starts a further line; a text that ends with one therefore ends with an
  // empty line, as it shows in a memo.
  size_t start = 0;
  for (size_t i = 0; i < Line.size(); ++i) {
    if (Line[i] != '\r' && Line[i] != '\n') continue;
    FList.Add(std::string(Line.substr(start, i - start)));
    if (Line[i] == '\r' && i + 1 < Line.size() && Line[i + 1] == '\n') ++i;
    start = i + 1;
  }
  FList.Add(std::string(Line.substr(start)));
}

} // namespace ui
