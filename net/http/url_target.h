// Where a poster's URL leads, for the checks made before anything is sent: its scheme, and
// whether its host is this machine's loopback.
#pragma once

#include <string>
#include <string_view>

namespace netloom {

struct TURLTarget {
  std::string Scheme; // lower case; "http" when the URL names none
  std::string Host;   // as written, without the brackets of an IPv6 address
  bool Loopback;      // Host is this machine's loopback (IsLoopbackHost)
};

// Splits URL (blanks around it ignored, as the HTTP client ignores them) as the HTTP client
// does.
TURLTarget URLTarget(std::string_view URL);

// Whether Host names this machine's loopback: "localhost" (RFC 6761 section 6.3), an IPv4
// address in 127.0.0.0/8 (RFC 1122 section 3.2.1.3) or the IPv6 address ::1 (RFC 4291 section
// 2.5.3). A name that merely starts like one ("127.0.0.1.example") is not.
bool IsLoopbackHost(std::string_view Host);

} // namespace netloom
