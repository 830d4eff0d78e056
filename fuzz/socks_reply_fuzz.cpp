// A SOCKS reply read from a proxy that sends arbitrary bytes and then closes. The first input byte
// picks the version (even: SOCKS 5, odd: SOCKS 4); the rest is what the proxy sends. The reply
// read takes at most the largest reply there is (262 bytes for SOCKS 5, 8 for SOCKS 4) and never
// waits once the proxy has closed; success means a success code; a decoded address reads back
// to the bytes it came from.
#include <arpa/inet.h>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "fuzz/fuzz_check.h"
#include "net/socket/tcp_block_socket.h"

namespace {

class TFuzzSocket : public netloom::TTCPBlockSocket {
public:
  const std::string& ResponseIP() const { return FSocksResponseIP; }
  const std::string& ResponsePort() const { return FSocksResponsePort; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 4096) return 0; // the socket buffer takes it whole
  const bool socks4 = (data[0] & 1) != 0;
  const std::string reply(reinterpret_cast<const char*>(data) + 1, size - 1);
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 0;
  FUZZ_CHECK(::write(pair[1], reply.data(), reply.size()) == static_cast<ssize_t>(reply.size()));
  ::close(pair[1]);

  TFuzzSocket sock;
  sock.SetSocket(pair[0]);
  sock.SetSocksType(socks4 ? netloom::ST_Socks4 : netloom::ST_Socks5);
  sock.SetSocksTimeout(1000);
  const bool ok = sock.SocksResponse();

  FUZZ_CHECK(sock.RecvCounter() <= static_cast<int64_t>(reply.size()));
  const size_t unread = sock.LineBuffer().size();
  const size_t taken = static_cast<size_t>(sock.RecvCounter()) - unread;
  FUZZ_CHECK(taken <= (socks4 ? 8u : 262u));
  if (!ok) {
    FUZZ_CHECK(sock.ResponseIP().empty());
    return 0;
  }
  FUZZ_CHECK(sock.LastError() == 0);
  FUZZ_CHECK(sock.SocksLastError() == 0 || sock.SocksLastError() == 90);
  // SOCKS 4: VN CD DSTPORT DSTIP; SOCKS 5: VER REP RSV ATYP BND.ADDR BND.PORT.
  const size_t port = socks4 ? 2 : taken - 2;
  FUZZ_CHECK(std::stoi(sock.ResponsePort()) ==
             ((static_cast<uint8_t>(reply[port]) << 8) | static_cast<uint8_t>(reply[port + 1])));
  const uint8_t type = socks4 ? 1 : static_cast<uint8_t>(reply[3]);
  constexpr size_t address = 4;
  unsigned char bytes[16] = {};
  if (type == 1) {
    FUZZ_CHECK(inet_pton(AF_INET, sock.ResponseIP().c_str(), bytes) == 1);
    FUZZ_CHECK(std::memcmp(bytes, reply.data() + address, 4) == 0);
  } else if (type == 4) {
    FUZZ_CHECK(inet_pton(AF_INET6, sock.ResponseIP().c_str(), bytes) == 1);
    FUZZ_CHECK(std::memcmp(bytes, reply.data() + address, 16) == 0);
  } else {
    FUZZ_CHECK(type == 3);
    FUZZ_CHECK(sock.ResponseIP() == reply.substr(5, static_cast<uint8_t>(reply[4])));
  }
  return 0;
}
