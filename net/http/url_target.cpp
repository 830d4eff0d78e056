/*
 * Splits a URL and judges from the host's text alone, without a name lookup, whether it is
 * loopback.
 */
#include "net/http/url_target.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include "net/base/text_util.h"

namespace netloom {

TURLTarget URLTarget(std::string_view URL) {
  std::string Scheme, User, Password, Host, Port, Path, Query;
  ParseURL(Trim(URL), Scheme, User, Password, Host, Port, Path, Query);
  for (char& C : Scheme)
    if (C >= 'A' && C <= 'Z') C = static_cast<char>(C - 'A' + 'a');
  // Must be computed before the return statement moves Host away.
  const bool Loopback = IsLoopbackHost(Host);
  return {std::move(Scheme), std::move(Host), Loopback};
}

bool IsLoopbackHost(std::string_view Host) {
  std::string Name(Host);
  // A fully qualified name may end in the root's dot.
  if (Name.ends_with('.') && Name.size() > 1) Name.pop_back();
  for (char& C : Name)
    if (C >= 'A' && C <= 'Z') C = static_cast<char>(C - 'A' + 'a');
  if (Name == "localhost") return true;
  in_addr V4{};
  if (::inet_pton(AF_INET, Name.c_str(), &V4) == 1) return (ntohl(V4.s_addr) >> 24) == 127;
  in6_addr V6{};
  if (::inet_pton(AF_INET6, std::string(Host).c_str(), &V6) == 1) return IN6_IS_ADDR_LOOPBACK(&V6);
  return false;
}

} // namespace netloom
