// Placeholder until the writing side of TMimePart lands; replace the whole file.
#include "net/mime/mime_part.h"

namespace netloom {

void TMimePart::EncodePart() {}
void TMimePart::EncodePartHeader() {}
void TMimePart::ComposeParts() {}
void TMimePart::MimeTypeFromExt(const std::string&) {}
std::string GenerateBoundary() {
  return {};
}

} // namespace netloom
