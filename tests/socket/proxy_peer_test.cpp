// The proxy roads against real proxies on loopback (tests/peers/proxies.sh): Dante for SOCKS 4
// and 5 (also with user and password), OpenSSH's dynamic forwarding for SOCKS 4a, microsocks for
// SOCKS 5 with user and password, squid and tinyproxy for HTTP CONNECT tunnels. The target behind
// them is a real Dovecot: its greeting through every road, and POP3 logins with TLS run end to
// end through the proxies.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/pop3/pop3_send.h"
#include "net/socket/openssl/ssl_openssl.h"
#include "net/socket/tcp_block_socket.h"
#include "tests/support/dovecot_suite.h"
#include "tests/support/proxy_peer.h"

namespace netloom {
namespace {

using netloom_test::TProxyPeer;

// SetUp runs before each test, so each one starts with alice's mailbox set afresh. The proxies are
// not part of the fixture: the tests build one for each table row, because a row also fixes the
// credentials its proxy demands.
class ProxyPeers : public netloom_test::TDovecotSuite {
protected:
  void SetUp() override {
    TDovecotSuite::SetUp();
    // A failed ASSERT in the base SetUp returns only from that function. Without this check the
    // lines below would go on to use a server that may not have started.
    if (HasFatalFailure()) return;
    // The TLS test expects StatCount() to be 1, which rests on exactly one message being stored
    // here.
    ASSERT_TRUE(Server()->SetMailbox("alice", {"Subject: one\r\n\r\nbody\r\n"}))
        << Server()->Error();
  }

  // A POP3 client with implicit TLS to Dovecot, trusting the test CA and checking "localhost".
  static std::unique_ptr<TPOP3Send> TLSClient() {
    // Everything is set before the caller's Login(), since that call opens the connection and runs
    // the handshake. The caller adds only the proxy settings in between.
    auto client = std::make_unique<TPOP3Send>();
    client->SetTargetHost("localhost");
    client->SetTargetPort(std::to_string(Server()->TLSPort()));
    client->SetUserName("alice");
    client->SetPassword("secret");
    client->SetTimeout(20000);
    // The TLS handshake comes before the POP3 greeting, so this setting and TLSPort() belong
    // together; the plain port would not answer a handshake.
    client->SetFullSSL(true);
    client->Sock().SSL().SetCertCAFile(Certs()->CAFile());
    client->Sock().SSL().SetVerifyCert(true);
    return client;
  }
};

TEST_F(ProxyPeers, SocksRoadsReachTheTarget) {
  struct TCase {
    const char* Name;
    const char* Kind;
    // Kept apart from User and Pass, which the client presents, so a row can make the two
    // disagree: "sockspass" against "wrong" must end in -2.
    std::string ProxyUser, ProxyPass; // what the proxy asks for
    TSocksType Type;
    std::string User, Pass, Target;
    // True leaves a host name to the proxy, false has it looked up on this side. With ST_Socks4,
    // true and "localhost" this gives the SOCKS 4a row.
    bool Resolver;
    int Error;
  };
  const std::vector<TCase> cases = {
      {"SOCKS 4 with an address", "dante", "", "", ST_Socks4, "", "", "127.0.0.1", true, 0},
      {"SOCKS 5 with an address", "dante", "", "", ST_Socks5, "", "", "127.0.0.1", true, 0},
      {"SOCKS 5 with a name", "dante", "", "", ST_Socks5, "", "", "localhost", true, 0},
      {"SOCKS 5, name resolved here", "dante", "", "", ST_Socks5, "", "", "localhost", false, 0},
      {"SOCKS 5 with user and password", "dante", "nlsockstest", "sockspass", ST_Socks5,
       "nlsockstest", "sockspass", "127.0.0.1", true, 0},
      {"SOCKS 5 with a refused password", "dante", "nlsockstest", "sockspass", ST_Socks5,
       "nlsockstest", "wrong", "127.0.0.1", true, -2},
      {"SOCKS 4a with a name", "ssh", "", "", ST_Socks4, "", "", "localhost", true, 0},
      {"SOCKS 5 with user and password", "microsocks", "muser", "mpass", ST_Socks5, "muser",
       "mpass", "localhost", true, 0},
      {"SOCKS 5 with a wrong password", "microsocks", "muser", "mpass", ST_Socks5, "muser", "bad",
       "localhost", true, -2},
      {"SOCKS 5 without credentials", "microsocks", "muser", "mpass", ST_Socks5, "", "",
       "localhost", true, -2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Declared before the socket, so it is destroyed after it and outlives the connection that
    // runs through it.
    TProxyPeer proxy(c.Kind, c.ProxyUser, c.ProxyPass);
    ASSERT_TRUE(proxy.Start()) << proxy.Error();
    // Declared before the socket: its destructor still reports events.
    std::vector<std::string> connects;
    TTCPBlockSocket sock;
    sock.SetSocksIP("127.0.0.1");
    sock.SetSocksPort(proxy.PortText());
    sock.SetSocksType(c.Type);
    sock.SetSocksUsername(c.User);
    sock.SetSocksPassword(c.Pass);
    sock.SetSocksResolver(c.Resolver);
    sock.SetSocksTimeout(10000);
    sock.SetOnStatus([&](TBlockSocket&, THookSocketReason Reason, const std::string& Value) {
      if (Reason == HR_Connect) connects.push_back(Value);
      // The password must not show up in any status text. Rows without one are skipped because
      // find("") returns 0, not npos, and the check would fail on every event.
      if (!c.Pass.empty()) {
        EXPECT_EQ(Value.find(c.Pass), std::string::npos) << Value;
      }
    });
    const std::string port = std::to_string(Server()->PlainPort());
    sock.Connect(c.Target, port);
    EXPECT_EQ(sock.LastError(), c.Error) << sock.LastErrorDesc();
    // Two connect events are expected in this order, first the proxy and then the target. Refused
    // rows expect the same pair, so the second event does not prove that the target was reached;
    // LastError and the greeting do.
    EXPECT_EQ(connects,
              (std::vector<std::string>{"127.0.0.1:" + proxy.PortText(), c.Target + ":" + port}));
    if (c.Error == 0) {
      EXPECT_EQ(sock.RecvString(10000).substr(0, 3), "+OK");
      // The remote end is reported as the target in the form it was given, not as the proxy. Even
      // the row resolved on this side expects "localhost" rather than an address.
      EXPECT_EQ(sock.GetRemoteSinIP(), c.Target);
      EXPECT_EQ(sock.GetRemoteSinPort(), Server()->PlainPort());
    }
    sock.CloseSocket();
  }
}

TEST_F(ProxyPeers, TunnelsAcceptTheRightCredentialsOnly) {
  struct TCase {
    const char* Kind;
    std::string ProxyUser, ProxyPass, User, Pass;
    // A refused tunnel is expected as 111, where the SOCKS table expects -2 for a refused login.
    int Error;
  };
  // A wrong or missing credential is a refusal whatever the proxy's status: squid answers 407,
  // tinyproxy 401.
  const std::vector<TCase> cases = {
      {"squid", "", "", "", "", 0},
      {"squid", "puser", "ppass", "puser", "ppass", 0},
      {"squid", "puser", "ppass", "puser", "wrong", 111},
      {"squid", "puser", "ppass", "", "", 111},
      {"tinyproxy", "", "", "", "", 0},
      {"tinyproxy", "puser", "ppass", "puser", "ppass", 0},
      {"tinyproxy", "puser", "ppass", "puser", "wrong", 111},
  };
  for (const TCase& c : cases) {
    // Kind alone would not tell the rows apart, as both proxies appear several times; a trace
    // reads "squid puser/wrong".
    SCOPED_TRACE(std::string(c.Kind) + " " + c.User + "/" + c.Pass);
    TProxyPeer proxy(c.Kind, c.ProxyUser, c.ProxyPass);
    ASSERT_TRUE(proxy.Start()) << proxy.Error();
    // Declared before the socket: its destructor still reports events.
    int connects = 0;
    TTCPBlockSocket sock;
    sock.SetHTTPTunnelIP("127.0.0.1");
    sock.SetHTTPTunnelPort(proxy.PortText());
    sock.SetHTTPTunnelUser(c.User);
    sock.SetHTTPTunnelPass(c.Pass);
    sock.SetHTTPTunnelTimeout(15000);
    sock.SetOnStatus([&](TBlockSocket&, THookSocketReason Reason, const std::string& Value) {
      // The comparison adds 1 for a connect event and 0 for any other.
      connects += Reason == HR_Connect;
      if (!c.Pass.empty()) {
        EXPECT_EQ(Value.find(c.Pass), std::string::npos) << Value;
      }
    });
    sock.Connect("127.0.0.1", std::to_string(Server()->PlainPort()));
    EXPECT_EQ(sock.LastError(), c.Error) << sock.LastErrorDesc();
    // The flag must be set only when the proxy granted the tunnel, so refused rows expect false.
    EXPECT_EQ(sock.HTTPTunnel(), c.Error == 0);
    // A tunnel gives a single connect event, unlike the two of a SOCKS road, and a refused one
    // gives it as well.
    EXPECT_EQ(connects, 1);
    if (c.Error == 0) {
      EXPECT_EQ(sock.RecvString(10000).substr(0, 3), "+OK");
    }
    sock.CloseSocket();
  }
}

// TLS is negotiated with the target through the proxy: the certificate checked is Dovecot's.
TEST_F(ProxyPeers, POP3WithTLSThroughSocksAndThroughATunnel) {
  struct TCase {
    const char* Kind;
    bool Socks;
    // One pair serves both sides here, the proxy's demand and the client's answer, so every row is
    // expected to log in.
    std::string User, Pass;
  };
  const std::vector<TCase> cases = {
      {"microsocks", true, "muser", "mpass"},
      {"dante", true, "", ""},
      {"squid", false, "puser", "ppass"},
      {"tinyproxy", false, "", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Kind);
    TProxyPeer proxy(c.Kind, c.User, c.Pass);
    ASSERT_TRUE(proxy.Start()) << proxy.Error();
    auto client = TLSClient();
    // No SetSocksType call is made on this branch, so the SOCKS rows run with the socket's default
    // type.
    if (c.Socks) {
      client->Sock().SetSocksIP("127.0.0.1");
      client->Sock().SetSocksPort(proxy.PortText());
      client->Sock().SetSocksUsername(c.User);
      client->Sock().SetSocksPassword(c.Pass);
    } else {
      client->Sock().SetHTTPTunnelIP("127.0.0.1");
      client->Sock().SetHTTPTunnelPort(proxy.PortText());
      client->Sock().SetHTTPTunnelUser(c.User);
      client->Sock().SetHTTPTunnelPass(c.Pass);
    }
    ASSERT_TRUE(client->Login()) << client->ResultString() << " / "
                                 << client->Sock().LastErrorDesc();
    // Login alone would also succeed over a direct connection. These two flags show that the road
    // chosen by the row was used, and not the other one.
    EXPECT_EQ(client->Sock().UsingSocks(), c.Socks);
    EXPECT_EQ(client->Sock().HTTPTunnel(), !c.Socks);
    ASSERT_TRUE(client->Stat());
    EXPECT_EQ(client->StatCount(), 1);
    EXPECT_TRUE(client->Logout());
  }
}

} // namespace
} // namespace netloom
