// The HTTP client's writing of a request from an arbitrary URL and method, through a proxy so
// that every URL goes to loopback: an http-like URL is sent in the absolute form to the proxy, an
// https URL asks it for a CONNECT tunnel. Whatever the input, what reaches the proxy is one head
// of CR LF lines without a bare CR, LF, 0 byte or other control byte, whose request line has
// exactly three blank-separated words; or the call is refused before anything is sent.
#include <arpa/inet.h>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "fuzz/fuzz_check.h"
#include "fuzz/loopback_listener.h"
#include "net/http/http_send.h"

namespace {

// Takes the head of one request when the client connects, refuses it and closes. Gives up once
// Done is set and no connection waits: the client was refused before it connected.
void Answer(int ListenFd, std::string& Head, const std::atomic<bool>& Done) {
  pollfd waiting{ListenFd, POLLIN, 0};
  while (::poll(&waiting, 1, 20) == 0)
    if (Done) return;
  const int fd = ::accept(ListenFd, nullptr, nullptr);
  if (fd < 0) return;
  char buffer[4096];
  while (Head.find("\r\n\r\n") == std::string::npos) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    Head.append(buffer, static_cast<size_t>(got));
  }
  static constexpr std::string_view kRefusal = "HTTP/1.0 403 Forbidden\r\n\r\n";
  (void)::send(fd, kRefusal.data(), kRefusal.size(), MSG_NOSIGNAL);
  ::close(fd);
}

void CheckHead(std::string_view Head) {
  const size_t end = Head.find("\r\n\r\n");
  FUZZ_CHECK(end != std::string_view::npos);
  const std::string_view lines = Head.substr(0, end + 2);
  size_t start = 0;
  bool first = true;
  while (start < lines.size()) {
    const size_t stop = lines.find("\r\n", start);
    FUZZ_CHECK(stop != std::string_view::npos);
    const std::string_view line = lines.substr(start, stop - start);
    FUZZ_CHECK(!line.empty());
    for (const char c : line) {
      const auto u = static_cast<unsigned char>(c);
      FUZZ_CHECK(u >= 0x20 && u != 0x7f);
    }
    if (first) {
      // method SP target SP version (RFC 9112 section 3), no blank inside any of them.
      size_t blanks = 0;
      for (const char c : line)
        blanks += c == ' ' ? 1 : 0;
      FUZZ_CHECK(blanks == 2 && line.front() != ' ' && line.back() != ' ' &&
                 line.find("  ") == std::string_view::npos);
      FUZZ_CHECK(line.ends_with(" HTTP/1.0") || line.ends_with(" HTTP/1.1"));
      first = false;
    }
    start = stop + 2;
  }
}

} // namespace

// The first byte picks the method and the protocol; the rest is the URL.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static constexpr const char* kMethods[] = {"GET", "post", "HEAD", "OPTIONS"};
  const char* method = kMethods[data[0] & 3];
  const std::string url(reinterpret_cast<const char*>(data + 1), size - 1);
  int port = 0;
  const int listenFd = fuzz_support::Listener(port);
  std::string head;
  std::atomic<bool> done = false;
  std::thread peer(Answer, listenFd, std::ref(head), std::cref(done));
  {
    netloom::THTTPSend http;
    http.SetTimeout(2000);
    http.SetProtocol((data[0] & 4) != 0 ? "1.1" : "1.0");
    http.SetProxyHost("127.0.0.1");
    http.SetProxyPort(std::to_string(port));
    http.SetProxyUser("proxy user");
    FUZZ_CHECK(!http.HTTPMethod(method, url) || http.ResultCode() == 403);
  } // a connection the client made is complete, and its close lets the peer finish
  done = true;
  peer.join();
  if (!head.empty()) CheckHead(head);
  return 0;
}
