/*
 * Runs each sample mailbox string through both GetEmailAddr and GetEmailDesc, pinning the results
 * for unclosed delimiters and empty input too.
 */
#include <string>

#include <gtest/gtest.h>

#include "net/mime/mail_address.h"

namespace netloom {
namespace {

TEST(EmailParts, AddressAndDescription) {
  struct Case {
    // Only the angle-bracket form strips the name from addr; a parenthesised name gives desc but
    // also stays in addr.
    std::string value, addr, desc;
  } cases[] = {
      {"\"Doe, John\" <john@example.com>", "john@example.com", "Doe, John"},
      {"Jane Roe <jane@example.com>", "jane@example.com", "Jane Roe"},
      {"  bare@example.com  ", "bare@example.com", ""},
      {"bob@example.com (Bob Smith)", "bob@example.com (Bob Smith)", "Bob Smith"},
      {"\"Unclosed <u@x>", "u@x", "Unclosed <u@x>"},
      {"<open@example.com", "open@example.com", ""},
      {"x (unclosed", "x (unclosed", "unclosed"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    // Names the failing input, which the expectations below print only as c.value.
    SCOPED_TRACE(c.value);
    EXPECT_EQ(GetEmailAddr(c.value), c.addr);
    EXPECT_EQ(GetEmailDesc(c.value), c.desc);
  }
}

} // namespace
} // namespace netloom
