// The HTTP client's reading of a reply over arbitrary bytes: a loopback peer answers one GET with
// the input and closes. Every call must end, keep Document under its ceiling, and leave the
// connection open only after a reply it could frame.
#include <arpa/inet.h>
#include <cstddef>
#include <cstdint>
#include <netinet/in.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "fuzz/fuzz_check.h"
#include "fuzz/loopback_listener.h"
#include "net/http/http_send.h"

namespace {

constexpr int64_t kDocumentCeiling = 1 << 20;

// Takes the request, sends the reply and closes its side; then waits for the client to go.
void Answer(int ListenFd, std::string_view Reply) {
  const int fd = ::accept(ListenFd, nullptr, nullptr);
  if (fd < 0) return;
  std::string request;
  char buffer[4096];
  while (request.find("\r\n\r\n") == std::string::npos) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    request.append(buffer, static_cast<size_t>(got));
  }
  (void)::send(fd, Reply.data(), Reply.size(), MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
  }
  ::close(fd);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  int port = 0;
  const int listenFd = fuzz_support::Listener(port);
  std::thread peer(Answer, listenFd, reply);
  bool result = false;
  {
    netloom::THTTPSend http;
    http.SetTimeout(2000);
    http.SetProtocol("1.1");
    http.SetMaxDocumentSize(kDocumentCeiling);
    http.SetMaxHeadSize(64 * 1024);
    result = http.HTTPMethod("GET", "http://127.0.0.1:" + std::to_string(port) + "/");
    FUZZ_CHECK(http.Document().Size() <= kDocumentCeiling + 2);
    FUZZ_CHECK(http.Document().Size() <= static_cast<int64_t>(size) + 2);
    if (!result) FUZZ_CHECK(http.Sock().Socket() == -1);
    if (http.Sock().Socket() != -1) FUZZ_CHECK(result && http.Sock().LastError() == 0);
  } // the client's close lets the peer finish
  peer.join();
  return 0;
}
