// Small helpers of the MIME tests: a line list from a braced list of lines, and the decoded
// body of a part.
#pragma once

#include <string>
#include <vector>

#include "net/base/string_list.h"
#include "net/mime/mime_part.h"

namespace netloom {

using Lines = std::vector<std::string>;

inline TStringList ListOf(const Lines& lines) {
  TStringList list;
  for (const auto& line : lines)
    list.Add(line);
  return list;
}

// DecodePart, then the decoded bytes.
inline std::string Decoded(TMimePart& part) {
  part.DecodePart();
  return part.DecodedLines().DataString();
}

} // namespace netloom
