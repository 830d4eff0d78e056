/*
 * Finds the address and the display name in one address field by delimiter search, each function
 * scanning the text independently.
 */
#include "net/mime/mail_address.h"

#include "net/base/text_util.h"

namespace netloom {

std::string GetEmailAddr(std::string_view value) {
  return Trim(SeparateLeft(SeparateRight(value, "<"), ">"));
}

std::string GetEmailDesc(std::string_view value) {
  const std::string trimmed = Trim(value);
  // The views below point into trimmed, so it must stay a named local.
  const std::string_view text = trimmed;
  std::string_view result;
  if (size_t q = text.find('"'); q != std::string_view::npos) {
    std::string_view after = text.substr(q + 1);
    // With no closing quote, find returns npos and substr keeps the rest.
    result = after.substr(0, after.find('"'));
  } else if (size_t lt = text.find('<'); lt != std::string_view::npos) {
    result = text.substr(0, lt);
  } else if (size_t paren = text.find('('); paren != std::string_view::npos) {
    std::string_view after = text.substr(paren + 1);
    result = after.substr(0, after.find(')'));
  }
  return Trim(result);
}

} // namespace netloom
