// THTTPSend through real proxies on loopback (tests/peers/proxies.sh) in front of a real nginx
// (tests/peers/nginx.sh): https in CONNECT tunnels of squid and tinyproxy, with and without Basic
// proxy credentials, plain http in proxy mode through squid (absolute target, Proxy-Connection,
// Proxy-Authorization), https through SOCKS 5 proxies; and a TLS peer behind each road that
// accepts the connection and never answers the ClientHello, which the client's Timeout must end;
// and hostile TLS servers behind a squid tunnel, whose endless replies end at the ceilings.
#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/http/http_send.h"
#include "net/socket/openssl/ssl_openssl.h"
#include "tests/support/nginx_peer.h"
#include "tests/support/nginx_suite.h"
#include "tests/support/proxy_peer.h"
#include "tests/support/script_server.h"
#include "tests/support/tls_peer.h"

namespace netloom {
namespace {

using netloom_test::TNginxPeer;
using netloom_test::TProxyPeer;
using netloom_test::TScriptConnection;
using netloom_test::TScriptServer;
using netloom_test::TScriptTLS;

// One more request on a client: the reply of the last one is still in Headers and Document, and
// whatever is there goes out as request lines and body (squid refuses a GET with a body: 411), so
// a caller empties both first.
bool Call(THTTPSend& Http, const std::string& Method, const std::string& Url) {
  Http.Headers().Clear();
  Http.Document().SetSize(0);
  return Http.HTTPMethod(Method, Url);
}

// The proxy settings of the client for a road: SOCKS 5 on the socket, else the HTTP proxy.
void UseProxy(THTTPSend& Http, bool Socks, const TProxyPeer& Proxy, const std::string& User,
              const std::string& Pass) {
  if (Socks) {
    Http.Sock().SetSocksIP("127.0.0.1");
    Http.Sock().SetSocksPort(Proxy.PortText());
    Http.Sock().SetSocksType(ST_Socks5);
    Http.Sock().SetSocksUsername(User);
    Http.Sock().SetSocksPassword(Pass);
  } else {
    Http.SetProxyHost("127.0.0.1");
    Http.SetProxyPort(Proxy.PortText());
    Http.SetProxyUser(User);
    Http.SetProxyPass(Pass);
  }
}

class HTTPProxyPeers : public netloom_test::TNginxSuite {
protected:
  static void SetUpTestSuite() {
    // The scripted TLS servers write with libssl, which knows no MSG_NOSIGNAL: a client that is
    // gone must end their loop with an error, not the process.
    std::signal(SIGPIPE, SIG_IGN);
    TNginxSuite::SetUpTestSuite();
  }
  static std::unique_ptr<THTTPSend> Client(const std::string& Protocol = "1.1") {
    return TNginxSuite::Client(Protocol);
  }
  static std::string HttpsUrl(const std::string& Path) {
    return "https://localhost:" + std::to_string(Server()->TLSPort()) + Path;
  }
  static std::string HttpUrl(const std::string& Path) {
    return "http://127.0.0.1:" + std::to_string(Server()->PlainPort()) + Path;
  }
};

// TLS runs end to end through the proxy: the certificate checked is nginx's, and two requests
// share the one tunnel. A refused credential is the socket's 111, and no request goes out.
TEST_F(HTTPProxyPeers, HttpsThroughTunnelsAndSocks) {
  struct TCase {
    const char* Kind;
    bool Socks;
    std::string ProxyUser, ProxyPass; // what the proxy asks for
    std::string User, Pass;           // what the client offers
    int Error;
  };
  const std::vector<TCase> cases = {
      {"squid", false, "", "", "", "", 0},
      {"squid", false, "puser", "ppass", "puser", "ppass", 0},
      {"squid", false, "puser", "ppass", "puser", "wrong", 111},
      {"squid", false, "puser", "ppass", "", "", 111},
      {"tinyproxy", false, "", "", "", "", 0},
      {"tinyproxy", false, "puser", "ppass", "puser", "ppass", 0},
      {"tinyproxy", false, "puser", "ppass", "puser", "wrong", 111},
      {"microsocks", true, "muser", "mpass", "muser", "mpass", 0},
      {"microsocks", true, "muser", "mpass", "muser", "bad", -2},
      {"dante", true, "", "", "", "", 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Kind) + " " + c.User + "/" + c.Pass);
    TProxyPeer proxy(c.Kind, c.ProxyUser, c.ProxyPass);
    ASSERT_TRUE(proxy.Start()) << proxy.Error();
    auto http = Client();
    UseProxy(*http, c.Socks, proxy, c.User, c.Pass);
    if (c.Error != 0) {
      EXPECT_FALSE(Call(*http, "GET", HttpsUrl("/hello.txt")));
      EXPECT_EQ(http->Sock().LastError(), c.Error) << http->Sock().LastErrorDesc();
      EXPECT_EQ(http->ResultCode(), 500);
      EXPECT_EQ(http->Document().Size(), 0);
      continue;
    }
    ASSERT_TRUE(Call(*http, "GET", HttpsUrl("/hello.txt")))
        << http->Sock().LastError() << " " << http->Sock().LastErrorDesc();
    EXPECT_EQ(http->ResultCode(), 200);
    EXPECT_EQ(http->Document().DataString(), "hello from nginx\n");
    EXPECT_EQ(http->Sock().UsingSocks(), c.Socks);
    EXPECT_EQ(http->Sock().HTTPTunnel(), !c.Socks);
    ASSERT_TRUE(Call(*http, "GET", HttpsUrl("/digits.txt")));
    EXPECT_EQ(http->ResultCode(), 200);
    EXPECT_EQ(http->Document().Size(), 100);
  }
}

// Plain http talks to squid itself: the absolute target, Proxy-Connection and
// Proxy-Authorization; squid forwards the request to nginx, whose answer comes back. A wrong or
// missing credential is squid's own 407, a reply like any other.
TEST_F(HTTPProxyPeers, PlainHttpInProxyModeThroughSquid) {
  struct TCase {
    std::string ProxyUser, ProxyPass, User, Pass;
    const char* Protocol;
    int Status;
  };
  const std::vector<TCase> cases = {
      {"", "", "", "", "1.0", 200},
      {"", "", "", "", "1.1", 200},
      {"puser", "ppass", "puser", "ppass", "1.1", 200},
      {"puser", "ppass", "puser", "wrong", "1.1", 407},
      {"puser", "ppass", "", "", "1.0", 407},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.User + "/" + c.Pass + " HTTP/" + c.Protocol);
    TProxyPeer proxy("squid", c.ProxyUser, c.ProxyPass);
    ASSERT_TRUE(proxy.Start()) << proxy.Error();
    // Declared before the client: the socket's destructor still reports events.
    int connects = 0;
    auto http = Client(c.Protocol);
    UseProxy(*http, false, proxy, c.User, c.Pass);
    http->Sock().SetOnStatus([&](TBlockSocket&, THookSocketReason Reason, const std::string&) {
      connects += Reason == HR_Connect;
    });
    ASSERT_TRUE(Call(*http, "GET", HttpUrl("/hello.txt")))
        << http->Sock().LastError() << " " << http->Sock().LastErrorDesc();
    EXPECT_EQ(http->ResultCode(), c.Status);
    EXPECT_FALSE(http->Sock().HTTPTunnel());
    if (c.Status != 200) continue;
    EXPECT_EQ(http->Document().DataString(), "hello from nginx\n");
    ASSERT_TRUE(Call(*http, "GET", HttpUrl("/digits.txt")));
    EXPECT_EQ(http->ResultCode(), 200);
    EXPECT_EQ(http->Document().Size(), 100);
    // With HTTP/1.1 Proxy-Connection keeps the connection to squid for the second request.
    if (std::string(c.Protocol) == "1.1") {
      EXPECT_EQ(connects, 1);
    }
  }
}

// A TLS peer that accepts and never answers the ClientHello, behind every kind of road: the
// handshake ends by the client's Timeout with a failure, and the call reports it.
TEST_F(HTTPProxyPeers, StalledTLSHandshakeBehindAProxyEndsByTheTimeout) {
  struct TCase {
    const char* Kind;
    bool Socks;
  };
  const std::vector<TCase> cases = {
      {"squid", false},
      {"tinyproxy", false},
      {"microsocks", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Kind);
    // It keeps what arrives until the client is gone: the ClientHello, relayed by the proxy.
    TScriptServer mute([](TScriptConnection& conn) { conn.ReadUntilClose(60000); });
    TProxyPeer proxy(c.Kind);
    ASSERT_TRUE(proxy.Start()) << proxy.Error();
    auto http = Client();
    http->SetTimeout(1500);
    UseProxy(*http, c.Socks, proxy, "", "");
    EXPECT_FALSE(Call(*http, "GET", "https://127.0.0.1:" + mute.PortText() + "/hello.txt"));
    EXPECT_NE(http->Sock().LastError(), 0);
    // Ended by the wait, not by a close of the road.
    EXPECT_EQ(http->Sock().LastErrorDesc(), "TLS handshake timed out");
    EXPECT_EQ(http->ResultCode(), 500);
    EXPECT_EQ(http->Document().Size(), 0);
    // The proxy did reach the peer: the stall was in the handshake, not in the road.
    EXPECT_EQ(mute.Accepted(), 1);
    EXPECT_EQ(http->Sock().UsingSocks(), c.Socks);
    EXPECT_EQ(http->Sock().HTTPTunnel(), !c.Socks);
    http.reset();
    ASSERT_TRUE(mute.WaitIdle(1, 30000));
    EXPECT_TRUE(mute.Received().starts_with("\x16\x03")) << mute.Received().size();
  }
}

// Endless replies over TLS through a squid tunnel: the ceilings of the client end them with 105
// however long the road is, and the tunnel is no way around them.
TEST_F(HTTPProxyPeers, EndlessRepliesThroughATunnelEndAtTheCeilings) {
  struct TCase {
    const char* Name;
    std::string Start, Piece; // sent once, then again and again until the client is gone
    std::function<void(THTTPSend&)> Setup = [](THTTPSend&) {};
  };
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  const std::vector<TCase> cases = {
      {"a head that never ends", ok, "X-A: 1\r\n"},
      {"an endless chunked body", ok + "Transfer-Encoding: chunked\r\n\r\n",
       "400\r\n" + std::string(1024, 'c') + "\r\n",
       [](THTTPSend& h) { h.SetMaxDocumentSize(1 << 20); }},
  };
  TProxyPeer proxy("squid");
  ASSERT_TRUE(proxy.Start()) << proxy.Error();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string request;
    TScriptServer server([&](TScriptConnection& conn) {
      TScriptTLS tls(conn.Fd());
      if (!tls.Accept()) return;
      std::string line;
      while (tls.ReadLine(line) && !line.empty())
        request += line + "\n";
      if (!tls.Send(c.Start)) return;
      while (tls.Send(c.Piece)) {
      }
    });
    auto http = Client();
    c.Setup(*http);
    UseProxy(*http, false, proxy, "", "");
    EXPECT_FALSE(Call(*http, "GET", "https://127.0.0.1:" + server.PortText() + "/endless"));
    EXPECT_EQ(http->Sock().LastError(), 105) << http->Sock().LastErrorDesc();
    EXPECT_TRUE(http->Sock().HTTPTunnel());
    EXPECT_LE(http->Document().Size(), 1 << 20);
    http.reset();
    ASSERT_TRUE(server.WaitIdle(1, 30000));
    // The request reached the server in origin form, inside the tunnel.
    EXPECT_TRUE(request.starts_with("GET /endless HTTP/1.1\n")) << request;
  }
}

} // namespace
} // namespace netloom
