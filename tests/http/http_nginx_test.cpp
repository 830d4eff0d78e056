// THTTPSend against a real nginx on loopback (tests/peers/nginx.sh), plain and over TLS with the
// test CA: static files with a length, chunked and close-delimited bodies, connection reuse
// read from nginx's access log, HEAD, ranges, error statuses, Basic authentication, cookies,
// redirects, POST with and without 100-continue, https through a CONNECT tunnel, and the one-call
// functions.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "net/base/stream.h"
#include "net/base/text_util.h"
#include "net/http/http_send.h"
#include "net/socket/openssl/ssl_openssl.h"
#include "tests/support/nginx_peer.h"
#include "tests/support/nginx_suite.h"
#include "tests/support/script_server.h"

namespace netloom {
namespace {

using netloom_test::TNginxPeer;
using netloom_test::TScriptConnection;
using netloom_test::TScriptServer;

std::string ReadFile(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// What nginx serves for a file with the server-side include "<!--# echo ... -->" in it.
std::string AfterInclude(std::string Text) {
  const std::string include = "<!--# echo var=\"ssi_sep\" -->";
  const size_t at = Text.find(include);
  if (at != std::string::npos) Text.replace(at, include.size(), "-- ");
  return Text;
}

// One more request on a client: the reply of the last one is still in Headers and Document,
// and whatever is in them goes out as request lines and body, so a caller empties them first
// (a POST keeps the body it was given).
bool Call(THTTPSend& Http, const std::string& Method, const std::string& Url) {
  Http.Headers().Clear();
  if (Method != "POST") Http.Document().Clear();
  return Http.HTTPMethod(Method, Url);
}

class HTTPNginx : public netloom_test::TNginxSuite {
protected:
  static std::unique_ptr<THTTPSend> Client(const std::string& Protocol = "1.0") {
    return TNginxSuite::Client(Protocol);
  }
  static std::string Url(bool TLS, const std::string& Path) {
    return TLS ? "https://localhost:" + std::to_string(Server()->TLSPort()) + Path
               : "http://127.0.0.1:" + std::to_string(Server()->PlainPort()) + Path;
  }
  static std::string Www(const std::string& Name) { return ReadFile(Server()->WwwDir() + Name); }
};

TEST_F(HTTPNginx, StaticFilesSizedChunkedAndCloseDelimited) {
  struct TCase {
    std::string Path;
    std::string Protocol;
    std::string Framing; // what the reply head must show
  };
  const std::vector<TCase> cases = {
      {"/hello.txt", "1.0", "Content-Length: 17"},
      {"/big.bin", "1.1", "Content-Length: 1048576"},
      {"/chunked.html", "1.1", "Transfer-Encoding: chunked"},
      {"/chunked-big.html", "1.1", "Transfer-Encoding: chunked"},
      {"/chunked-big.html", "1.0", ""}, // no length: until the close
  };
  for (bool tls : {false, true}) {
    for (const TCase& row : cases) {
      SCOPED_TRACE((tls ? "https " : "http ") + row.Path + " HTTP/" + row.Protocol);
      auto http = Client(row.Protocol);
      ASSERT_TRUE(Call(*http, "GET", Url(tls, row.Path))) << http->Sock().LastErrorDesc();
      EXPECT_EQ(http->ResultCode(), 200);
      EXPECT_EQ(http->Document().DataString(), AfterInclude(Www(row.Path)));
      EXPECT_EQ(http->Document().Position(), 0);
      if (!row.Framing.empty()) {
        EXPECT_NE(http->Headers().IndexOf(row.Framing), -1);
      } else {
        EXPECT_EQ(IndexByBegin("Content-Length", http->Headers()), -1);
        EXPECT_EQ(IndexByBegin("Transfer-Encoding", http->Headers()), -1);
      }
      EXPECT_EQ(http->Headers()[http->Headers().Count() - 1], "");
      // The server name went out for this connection only.
      EXPECT_EQ(http->Sock().SSL().SNIHost(), "");
    }
  }
}

// nginx's access log tells which connection served each request and how many it had served.
TEST_F(HTTPNginx, KeepAliveReusesTheConnectionWithProtocol11) {
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "https" : "http");
    auto http = Client("1.1");
    ASSERT_TRUE(Call(*http, "GET", Url(tls, "/hello.txt")));
    ASSERT_TRUE(Call(*http, "GET", Url(tls, "/chunked-big.html")));
    ASSERT_TRUE(Call(*http, "GET", Url(tls, "/hello.txt")));
    EXPECT_EQ(http->Document().DataString(), "hello from nginx\n");
    http.reset(); // closes the connection: nginx logs a request once it is done
    const std::vector<std::string> log = Server()->AccessLog();
    ASSERT_GE(log.size(), 3u);
    const std::string connection = log[log.size() - 3].substr(0, log[log.size() - 3].find(' '));
    EXPECT_EQ(log[log.size() - 3], connection + " 1 \"GET /hello.txt HTTP/1.1\" 200");
    EXPECT_EQ(log[log.size() - 2], connection + " 2 \"GET /chunked-big.html HTTP/1.1\" 200");
    EXPECT_EQ(log[log.size() - 1], connection + " 3 \"GET /hello.txt HTTP/1.1\" 200");
  }
}

// A connection is reused only while every setting that shaped it is the same: a TLS connection
// opened without verification never carries the next request after verification was turned on,
// nor does a direct one after a proxy was set. nginx's access log tells whether the second
// request came on the first one's connection.
TEST_F(HTTPNginx, AConnectionIsReusedOnlyWhileNothingThatShapedItChanged) {
  const std::string caCopy = ::testing::TempDir() + "ca-copy.pem";
  std::ofstream(caCopy) << ReadFile(Certs()->CAFile());
  struct TCase {
    const char* Name;
    std::function<void(THTTPSend&)> Change;
    bool Reused;
  };
  const std::vector<TCase> cases = {
      {"nothing changed", [](THTTPSend&) {}, true},
      {"verification turned on", [](THTTPSend& h) { h.Sock().SSL().SetVerifyCert(true); }, false},
      {"another CA file", [&caCopy](THTTPSend& h) { h.Sock().SSL().SetCertCAFile(caCopy); }, false},
      {"a server name set", [](THTTPSend& h) { h.Sock().SSL().SetSNIHost("localhost"); }, false},
      {"other ciphers", [](THTTPSend& h) { h.Sock().SSL().SetCiphers("HIGH:!aNULL"); }, false},
      {"a version floor", [](THTTPSend& h) { h.Sock().SSL().SetMinVersion(LT_TLSv1_2); }, false},
      {"a verify hook",
       [](THTTPSend& h) { h.Sock().SSL().SetOnVerifyCert([](auto&) { return true; }); }, false},
      {"a local interface", [](THTTPSend& h) { h.SetIPInterface("127.0.0.1"); }, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto http = Client("1.1");
    http->Sock().SSL().SetVerifyCert(false);
    ASSERT_TRUE(Call(*http, "GET", Url(true, "/hello.txt")));
    c.Change(*http);
    ASSERT_TRUE(Call(*http, "GET", Url(true, "/hello.txt"))) << http->Sock().LastErrorDesc();
    http.reset(); // nginx logs a request once its connection is done
    const std::vector<std::string> log = Server()->AccessLog();
    ASSERT_GE(log.size(), 2u);
    const std::string first = log[log.size() - 2].substr(0, log[log.size() - 2].find(' '));
    const std::string second = log.back().substr(0, log.back().find(' '));
    EXPECT_EQ(first == second, c.Reused) << log[log.size() - 2] << " / " << log.back();
    EXPECT_EQ(log.back(), second + (c.Reused ? " 2" : " 1") + " \"GET /hello.txt HTTP/1.1\" 200");
  }
  // A proxy set after the first request is asked for the second: here one that is not there, so
  // the second request fails instead of going out on the direct connection.
  const int nobody = netloom_test::FreePort();
  for (bool socks : {false, true}) {
    SCOPED_TRACE(socks ? "SOCKS" : "HTTP tunnel");
    auto http = Client("1.1");
    ASSERT_TRUE(Call(*http, "GET", Url(true, "/hello.txt")));
    if (socks) {
      http->Sock().SetSocksIP("127.0.0.1");
      http->Sock().SetSocksPort(std::to_string(nobody));
    } else {
      http->SetProxyHost("127.0.0.1");
      http->SetProxyPort(std::to_string(nobody));
    }
    EXPECT_FALSE(Call(*http, "GET", Url(true, "/hello.txt")));
  }
}

TEST_F(HTTPNginx, HeadRangeAndStatuses) {
  auto http = Client("1.1");
  ASSERT_TRUE(Call(*http, "HEAD", Url(false, "/hello.txt")));
  EXPECT_EQ(http->ResultCode(), 200);
  EXPECT_EQ(http->Document().Size(), 0);
  EXPECT_NE(http->Headers().IndexOf("Content-Length: 17"), -1);

  http->SetRangeStart(10);
  http->SetRangeEnd(19);
  ASSERT_TRUE(Call(*http, "GET", Url(true, "/digits.txt")));
  EXPECT_EQ(http->ResultCode(), 206);
  EXPECT_EQ(http->Document().DataString(), "0123456789");
  http->SetRangeStart(95);
  ASSERT_TRUE(Call(*http, "GET", Url(true, "/digits.txt")));
  EXPECT_EQ(http->ResultCode(), 206);
  EXPECT_EQ(http->Document().DataString(), "56789");

  ASSERT_TRUE(Call(*http, "GET", Url(false, "/missing.txt")));
  EXPECT_EQ(http->ResultCode(), 404);
  EXPECT_EQ(http->ResultString(), "Not Found");

  ASSERT_TRUE(Call(*http, "GET", Url(false, "/redirect")));
  EXPECT_EQ(http->ResultCode(), 302);
  EXPECT_NE(IndexByBegin("Location:", http->Headers()), -1);
}

TEST_F(HTTPNginx, OutputStreamIntoAFile) {
  const std::string path = Server()->WwwDir() + "/../download.bin";
  {
    TFileStream file(path, fmCreate);
    auto http = Client();
    http->SetOutputStream(&file);
    ASSERT_TRUE(Call(*http, "GET", Url(true, "/big.bin")));
    EXPECT_EQ(http->Document().Size(), 0);
  }
  EXPECT_EQ(ReadFile(path), Www("/big.bin"));
}

// A body read from a file opened for reading only: the client's emptying of its input stream
// after sending cannot truncate it, and the call still succeeds without an exception.
TEST_F(HTTPNginx, PostFromAReadOnlyFile) {
  const std::string path = Server()->WwwDir() + "/../upload.bin";
  {
    TFileStream out(path, fmCreate);
    const std::string body(70000, 'u'); // above 64 KiB: streamed after the head
    out.Write(body.data(), static_cast<int64_t>(body.size()));
  }
  TFileStream in(path, fmOpenRead);
  auto http = Client("1.1");
  http->SetInputStream(&in);
  bool sent = false;
  EXPECT_NO_THROW(sent = Call(*http, "POST", Url(false, "/post")));
  EXPECT_TRUE(sent);
  EXPECT_EQ(http->ResultCode(), 200);
  EXPECT_EQ(http->Document().DataString(), "got POST\n");
  EXPECT_EQ(ReadFile(path).size(), 70000u);
}

TEST_F(HTTPNginx, BasicAuthenticationAndCookies) {
  auto http = Client();
  ASSERT_TRUE(Call(*http, "GET", Url(false, "/auth/")));
  EXPECT_EQ(http->ResultCode(), 401);
  const std::string withUser =
      "http://user:p%61ss@127.0.0.1:" + std::to_string(Server()->PlainPort()) + "/auth/";
  ASSERT_TRUE(Call(*http, "GET", withUser));
  EXPECT_EQ(http->ResultCode(), 200);
  EXPECT_EQ(http->Document().DataString(), "secret page\n");

  ASSERT_TRUE(Call(*http, "GET", Url(true, "/cookie/set")));
  EXPECT_EQ(http->Cookies().Items(), std::vector<std::string>{"sid=abc123"});
  ASSERT_TRUE(Call(*http, "GET", Url(true, "/cookie/show")));
  EXPECT_EQ(http->Document().DataString(), "Cookie: sid=abc123\n");
}

TEST_F(HTTPNginx, PostWithAndWithoutContinue) {
  for (bool continued : {false, true}) {
    SCOPED_TRACE(continued ? "100-continue" : "plain");
    auto http = Client("1.1");
    http->SetStatus100(continued);
    http->Document().SetDataString(std::string(100000, 'p'));
    ASSERT_TRUE(Call(*http, "POST", Url(true, "/post")));
    EXPECT_EQ(http->ResultCode(), 200);
    EXPECT_EQ(http->Document().DataString(), "got POST\n");
    EXPECT_EQ(http->UploadSize(), 100000);
  }
}

TEST_F(HTTPNginx, OneCallFunctions) {
  TStringList lines;
  ASSERT_TRUE(HttpGetText(Url(false, "/chunked.html"), lines));
  EXPECT_EQ(lines.Items(), (std::vector<std::string>{"part one", "-- part two"}));

  TMemoryStream binary("to be overwritten");
  ASSERT_TRUE(HttpGetBinary(Url(false, "/hello.txt"), binary));
  EXPECT_EQ(binary.DataString(), "hello from nginx\n");

  TMemoryStream posted("some bytes");
  ASSERT_TRUE(HttpPostBinary(Url(false, "/post"), posted));
  EXPECT_EQ(posted.DataString(), "got POST\n");

  TMemoryStream appended("before:");
  ASSERT_TRUE(HttpPostURL(Url(false, "/post"), "a=1&b=2", appended));
  EXPECT_EQ(appended.DataString(), "before:got POST\n");

  TMemoryStream file("file contents");
  TStringList result;
  ASSERT_TRUE(HttpPostFile(Url(false, "/post"), "upload", "a.txt", file, result));
  EXPECT_EQ(result.Items(), std::vector<std::string>{"got POST"});
}

// A CONNECT proxy of the test's own: it records the CONNECT head, answers 200 and relays bytes
// between the client and nginx's TLS port until either side closes.
void RelayTo(TScriptConnection& c, int Port, std::string& Head) {
  std::string byte;
  while (!Head.ends_with("\r\n\r\n")) {
    if (!c.ReadBytes(byte, 1)) return;
    Head += byte;
  }
  const int upstream = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(Port));
  if (::connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(upstream);
    return;
  }
  c.Send("HTTP/1.1 200 Connection established\r\n\r\n");
  pollfd fds[2] = {{c.Fd(), POLLIN, 0}, {upstream, POLLIN, 0}};
  char buffer[16384];
  for (int idle = 0; idle < 200;) {
    const int ready = ::poll(fds, 2, 100);
    if (ready == 0) {
      ++idle;
      continue;
    }
    idle = 0;
    bool open = true;
    for (int i = 0; i < 2 && open; ++i) {
      if (fds[i].revents == 0) continue;
      const ssize_t got = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
      open =
          got > 0 && ::send(fds[1 - i].fd, buffer, static_cast<size_t>(got), MSG_NOSIGNAL) == got;
    }
    if (!open) break;
  }
  ::close(upstream);
}

TEST_F(HTTPNginx, HttpsThroughAConnectTunnel) {
  std::string head;
  auto proxy = std::make_unique<TScriptServer>(
      [&head](TScriptConnection& c) { RelayTo(c, Server()->TLSPort(), head); });
  auto http = Client("1.1");
  http->SetProxyHost("127.0.0.1");
  http->SetProxyPort(proxy->PortText());
  ASSERT_TRUE(Call(*http, "GET", Url(true, "/hello.txt"))) << http->Sock().LastErrorDesc();
  EXPECT_EQ(http->Document().DataString(), "hello from nginx\n");
  ASSERT_TRUE(Call(*http, "GET", Url(true, "/digits.txt")));
  EXPECT_EQ(http->Document().Size(), 100);
  http.reset();
  proxy->WaitIdle();
  EXPECT_TRUE(
      head.starts_with("CONNECT localhost:" + std::to_string(Server()->TLSPort()) + " HTTP/1."))
      << head;
  EXPECT_EQ(proxy->Accepted(), 1);
  // Through the tunnel the requests are in origin form, both on one connection.
  const std::vector<std::string> log = Server()->AccessLog();
  ASSERT_GE(log.size(), 2u);
  const std::string connection = log[log.size() - 2].substr(0, log[log.size() - 2].find(' '));
  EXPECT_EQ(log[log.size() - 2], connection + " 1 \"GET /hello.txt HTTP/1.1\" 200");
  EXPECT_EQ(log[log.size() - 1], connection + " 2 \"GET /digits.txt HTTP/1.1\" 200");
}

} // namespace
} // namespace netloom
