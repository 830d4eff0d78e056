// The listening socket of the harnesses that play a peer on loopback: one for the whole run, on a
// port the system chose.
#pragma once

#include <arpa/inet.h>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/socket.h>

namespace fuzz_support {

inline int Listener(int& Port) {
  static int port = 0;
  static const int fd = [] {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(s, 4) != 0 || ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length))
      std::abort();
    port = ntohs(address.sin_port);
    return s;
  }();
  Port = port;
  return fd;
}

} // namespace fuzz_support
