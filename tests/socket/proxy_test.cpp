// The proxy roads of the TCP socket against scripted loopback proxies: the exact bytes of SOCKS 4,
// 4a and 5 requests and of HTTP CONNECT requests, the coding of every reply address type, and
// proxies that misbehave (short, oversized, wrong or never-coming replies). The real proxies are
// in proxy_peer_test.cpp.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/socket/tcp_block_socket.h"
#include "tests/support/script_server.h"

namespace netloom {
namespace {

using netloom_test::TScriptConnection;
using netloom_test::TScriptServer;
using namespace std::string_literals;

// Exposes what the reply decoding leaves behind.
class TProbeSocket : public TTCPBlockSocket {
public:
  const std::string& ResponseIP() const { return FSocksResponseIP; }
  const std::string& ResponsePort() const { return FSocksResponsePort; }
};

// Bytes a scripted proxy read, shared with the test thread.
struct TRecorder {
  std::mutex Mutex;
  std::string Bytes;
  void Add(const std::string& Value) {
    std::lock_guard lock(Mutex);
    Bytes += Value;
  }
  std::string Get() {
    std::lock_guard lock(Mutex);
    return Bytes;
  }
};

// Reads Count bytes into the recorder; false when they do not come.
bool Take(TScriptConnection& C, TRecorder& R, size_t Count) {
  std::string bytes;
  bool ok = C.ReadBytes(bytes, Count);
  R.Add(bytes);
  return ok;
}

std::string Hex(const std::string& Bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (char c : Bytes) {
    text += kDigits[static_cast<uint8_t>(c) >> 4];
    text += kDigits[static_cast<uint8_t>(c) & 15];
  }
  return text;
}

long long MillisecondsSince(std::chrono::steady_clock::time_point Start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               Start)
      .count();
}

// --- request coding -----------------------------------------------------------------------------

TEST(SocksCode, AddressAndPortOfEveryVersionAndAddressType) {
  struct TCase {
    TSocksType Type;
    bool Resolver;
    std::string User, IP, Port, Hex; // expected bytes; empty when refused
    int Error;
  };
  const std::string longName(255, 'a');
  const std::vector<TCase> cases = {
      {ST_Socks5, true, "", "127.0.0.1", "80", "017f0000010050", 0},
      {ST_Socks5, true, "", "2001:db8::1", "https",
       "0420010db8000000000000000000000001"
       "01bb",
       0},
      {ST_Socks5, true, "", "mail.example", "110", "030c" + Hex("mail.example") + "006e", 0},
      {ST_Socks5, true, "", longName, "1", "03ff" + Hex(longName) + "0001", 0},
      // With the resolver off the proxy sees an address; a name that does not resolve fails
      // instead of asking for 0.0.0.0.
      {ST_Socks5, false, "", "localhost", "25", "017f0000010019", 0},
      {ST_Socks5, false, "", "no-such-host.invalid", "25", "", 1},
      {ST_Socks4, true, "bob", "10.1.2.3", "25", "00190a010203" + Hex("bob") + "00", 0},
      // SOCKS 4a: address 0.0.0.1, user id, 0, host name, 0.
      {ST_Socks4, true, "bob", "mail.example", "25",
       "001900000001" + Hex("bob") + "00" + Hex("mail.example") + "00", 0},
      {ST_Socks4, false, "", "localhost", "25", "00197f00000100", 0},
      // What cannot travel is refused before anything is sent.
      {ST_Socks5, true, "", longName + "a", "1", "", 22},
      {ST_Socks5, true, "", "bad host", "1", "", 22},
      {ST_Socks5, true, "", "evil\r\nhost", "1", "", 22},
      {ST_Socks5, true, "", "nul\0host"s, "1", "", 22},
      {ST_Socks5, true, "", "", "1", "", 22},
      {ST_Socks4, true, "", "nul\0host"s, "1", "", 22},
      {ST_Socks4, true, "b\0b"s, "10.1.2.3", "1", "", 22},
      {ST_Socks4, true, "", "::1", "1", "", 97},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.IP + " type " + std::to_string(c.Type));
    TTCPBlockSocket sock;
    sock.SetSocksType(c.Type);
    sock.SetSocksResolver(c.Resolver);
    sock.SetSocksUsername(c.User);
    std::string code = sock.SocksCode(c.IP, c.Port);
    EXPECT_EQ(Hex(code), c.Hex);
    EXPECT_EQ(sock.LastError(), c.Error);
  }
}

// --- reply decoding -----------------------------------------------------------------------------

TEST(SocksDecode, AddressTypesAndTheIPv6TextRule) {
  const std::string port = "\x1f\x90"; // 8080
  auto v6 = [&](const std::string& Address) { return "\x05\x00\x00\x04"s + Address + port; };
  struct TCase {
    TSocksType Type;
    std::string Reply, IP, Port;
  };
  const std::vector<TCase> cases = {
      {ST_Socks4, "\x00\x5a\x1f\x90\x0a\x00\x00\x07"s, "10.0.0.7", "8080"},
      {ST_Socks5, "\x05\x00\x00\x01\xc0\xa8\x01\xfe"s + port, "192.168.1.254", "8080"},
      {ST_Socks5, "\x05\x00\x00\x03\x0aproxy.test"s + port, "proxy.test", "8080"},
      {ST_Socks5, v6("\x20\x01\x0d\xb8"s + std::string(11, '\0') + "\x01"), "2001:db8::1", "8080"},
      {ST_Socks5, v6(std::string(16, '\0')), "::0", "8080"},
      {ST_Socks5, v6(std::string(15, '\0') + "\x01"), "::1", "8080"},
      {ST_Socks5, v6("\xfe\x80"s + std::string(14, '\0')), "fe80::", "8080"},
      // A single zero group is a run too; of equal runs the first one is shortened.
      {ST_Socks5, v6("\x00\x01\x00\x00\x00\x02\x00\x03\x00\x04\x00\x05\x00\x06\x00\x07"s),
       "1::2:3:4:5:6:7", "8080"},
      {ST_Socks5, v6("\x00\x01\x00\x00\x00\x00\x00\x02\x00\x00\x00\x00\x00\x03\x0a\xbc"s),
       "1::2:0:0:3:abc", "8080"},
      {ST_Socks5, v6("\x00\x01\x00\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00\x03\x00\x04"s),
       "1:0:2::3:4", "8080"},
      // Too short for its address type: only the port's default.
      {ST_Socks5, "\x05\x00\x00\x01\xc0\xa8"s, "", "0"},
      {ST_Socks5, "\x05\x00\x00\x03\x0aproxy"s, "", "0"},
      {ST_Socks5, "\x05\x00\x00\x09"s + port, "", "0"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Hex(c.Reply));
    TProbeSocket sock;
    sock.SetSocksType(c.Type);
    sock.SocksDecode(c.Reply);
    EXPECT_EQ(sock.ResponseIP(), c.IP);
    EXPECT_EQ(sock.ResponsePort(), c.Port);
  }
}

// --- whole SOCKS connects -----------------------------------------------------------------------

// A SOCKS 5 proxy that asks for user and password when offered, grants the request with a
// reply bound to 10.9.8.7:4242, then says "hi" as the target.
void Socks5Proxy(TScriptConnection& C, TRecorder& R, char AuthStatus = 0) {
  std::string greeting;
  if (!C.ReadBytes(greeting, 2)) return;
  R.Add(greeting);
  if (!Take(C, R, static_cast<uint8_t>(greeting[1]))) return;
  const bool offered = R.Get().find('\x02', 2) != std::string::npos;
  if (offered) {
    C.Send("\x05\x02"s);
    std::string head;
    if (!C.ReadBytes(head, 2)) return;
    R.Add(head);
    if (!Take(C, R, static_cast<uint8_t>(head[1]) + 1u)) return;
    const std::string all = R.Get();
    if (!Take(C, R, static_cast<uint8_t>(all.back()))) return;
    C.Send("\x01"s + AuthStatus);
    if (AuthStatus != 0) return C.Silent(5000);
  } else {
    C.Send("\x05\x00"s);
  }
  // VER CMD RSV ATYP, then the address by its type and the port.
  std::string request;
  if (!C.ReadBytes(request, 4)) return;
  R.Add(request);
  size_t rest = request[3] == 1 ? 4 + 2 : 16 + 2;
  if (request[3] == 3) {
    if (!C.ReadBytes(request, 1)) return;
    R.Add(request);
    rest = static_cast<uint8_t>(request[0]) + 2u;
  }
  if (!Take(C, R, rest)) return;
  C.Send("\x05\x00\x00\x01\x0a\x09\x08\x07\x10\x92hi"s);
  C.Silent(5000);
}

TEST(SocksConnect, Socks5WithUserAndPasswordSendsTheExactNegotiation) {
  TRecorder recorder;
  TScriptServer proxy([&](TScriptConnection& c) { Socks5Proxy(c, recorder); });
  // Declared before the socket: its destructor still reports events.
  std::vector<std::string> connects;
  std::vector<std::string> texts;
  TTCPBlockSocket sock;
  sock.SetSocksIP("127.0.0.1");
  sock.SetSocksPort(proxy.PortText());
  sock.SetSocksUsername("alice");
  sock.SetSocksPassword("s3cret");
  sock.SetOnStatus([&](TBlockSocket&, THookSocketReason Reason, const std::string& Value) {
    texts.push_back(Value);
    if (Reason == HR_Connect) connects.push_back(Value);
  });
  int hooks = 0;
  sock.SetOnAfterConnect([&](TTCPBlockSocket&) { ++hooks; });
  sock.Connect("mail.example", "pop3");
  ASSERT_EQ(sock.LastError(), 0) << sock.LastErrorDesc();
  EXPECT_EQ(sock.RecvBufferStr(2, 2000), "hi");
  EXPECT_EQ(Hex(recorder.Get()), "05020200"
                                 "0105" +
                                     Hex("alice") + "06" + Hex("s3cret") + "050100030c" +
                                     Hex("mail.example") + "006e");
  EXPECT_TRUE(sock.UsingSocks());
  EXPECT_EQ(sock.SocksLastError(), 0);
  EXPECT_EQ(hooks, 1);
  // The proxy first, then the target.
  EXPECT_EQ(connects,
            (std::vector<std::string>{"127.0.0.1:" + proxy.PortText(), "mail.example:pop3"}));
  for (const std::string& text : texts)
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
  // The addresses as seen through the proxy.
  EXPECT_EQ(sock.GetLocalSinIP(), "10.9.8.7");
  EXPECT_EQ(sock.GetLocalSinPort(), 4242);
  EXPECT_EQ(sock.GetRemoteSinIP(), "mail.example");
  EXPECT_EQ(sock.GetRemoteSinPort(), 110);
}

TEST(SocksConnect, GreetingAndCredentialsFollowWhatTheProxyChose) {
  struct TCase {
    std::string User, Password;
    char AuthStatus;
    std::string Sent; // hex of what the proxy read
    int Error;
  };
  const std::vector<TCase> cases = {
      // Without a user name only "no authentication" is offered.
      {"", "", 0,
       "050100"
       "05010001"
       "7f000001"
       "0019",
       0},
      // A proxy that refuses the credentials (RFC 1929: status other than 0).
      {"alice", "bad", 1,
       "05020200"
       "0105" +
           Hex("alice") + "03" + Hex("bad"),
       -2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.User);
    TRecorder recorder;
    TScriptServer proxy([&](TScriptConnection& s) { Socks5Proxy(s, recorder, c.AuthStatus); });
    TTCPBlockSocket sock;
    sock.SetSocksIP("127.0.0.1");
    sock.SetSocksPort(proxy.PortText());
    sock.SetSocksUsername(c.User);
    sock.SetSocksPassword(c.Password);
    int hooks = 0;
    sock.SetOnAfterConnect([&](TTCPBlockSocket&) { ++hooks; });
    sock.Connect("127.0.0.1", "25");
    EXPECT_EQ(sock.LastError(), c.Error);
    EXPECT_EQ(hooks, c.Error == 0 ? 1 : 0);
    sock.CloseSocket();
    proxy.WaitIdle();
    EXPECT_EQ(Hex(recorder.Get()), c.Sent);
  }
}

TEST(SocksConnect, AProxyThatAcceptsWithoutAuthenticationGetsNoCredentials) {
  TRecorder recorder;
  TScriptServer proxy([&](TScriptConnection& c) {
    Take(c, recorder, 4);
    c.Send("\x05\x00"s);
    Take(c, recorder, 10);
    c.Send("\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x19"s);
    c.Silent(5000);
  });
  TTCPBlockSocket sock;
  sock.SetSocksIP("127.0.0.1");
  sock.SetSocksPort(proxy.PortText());
  sock.SetSocksUsername("alice");
  sock.SetSocksPassword("s3cret");
  sock.Connect("127.0.0.1", "25");
  EXPECT_EQ(sock.LastError(), 0);
  EXPECT_EQ(Hex(recorder.Get()), "05020200"
                                 "05010001"
                                 "7f000001"
                                 "0019");
}

TEST(SocksConnect, Socks4AndItsReplyCodes) {
  struct TCase {
    std::string Target, Reply;
    int Error, SocksError;
  };
  const std::vector<TCase> cases = {
      {"127.0.0.1", "\x00\x5a\x00\x00\x00\x00\x00\x00"s, 0, 90},
      // A SOCKS 5 style success code is taken from a SOCKS 4 proxy too.
      {"127.0.0.1", "\x00\x00\x00\x00\x00\x00\x00\x00"s, 0, 0},
      {"mail.example", "\x00\x5b\x00\x00\x00\x00\x00\x00"s, -2, 91},
      {"127.0.0.1", "\x04\x5a\x00\x00\x00\x00\x00\x00"s, -2, -1}, // reply version must be 0
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Target + " " + Hex(c.Reply));
    TRecorder recorder;
    TScriptServer proxy([&](TScriptConnection& s) {
      std::string byte;
      // VN CD DSTPORT DSTIP, then 0-terminated fields until the request is complete.
      Take(s, recorder, 8);
      int zeros = recorder.Get()[4] == 0 ? 2 : 1;
      while (zeros > 0 && s.ReadBytes(byte, 1)) {
        recorder.Add(byte);
        if (byte[0] == '\0') --zeros;
      }
      s.Send(c.Reply);
      s.Silent(5000);
    });
    TTCPBlockSocket sock;
    sock.SetSocksIP("127.0.0.1");
    sock.SetSocksPort(proxy.PortText());
    sock.SetSocksType(ST_Socks4);
    sock.SetSocksUsername("bob");
    sock.Connect(c.Target, "25");
    EXPECT_EQ(sock.LastError(), c.Error);
    EXPECT_EQ(sock.SocksLastError(), c.SocksError);
    sock.CloseSocket();
    proxy.WaitIdle();
    const std::string sent = Hex(recorder.Get());
    if (c.Target == "127.0.0.1") {
      EXPECT_EQ(sent, "040100197f000001" + Hex("bob") + "00");
    } else {
      EXPECT_EQ(sent, "0401001900000001" + Hex("bob") + "00" + Hex("mail.example") + "00");
    }
  }
}

// Proxies that misbehave: every case ends with a clear code, within the time-out.
TEST(SocksConnect, HostileRepliesEndWithinTheTimeout) {
  const std::string granted = "\x05\x00"s;
  struct TCase {
    const char* Name;
    std::vector<std::string> Replies; // one per client message; the last is followed by Act
    enum { Close, Silence, Trickle } Act;
    int Error, SocksError;
  };
  const std::vector<TCase> cases = {
      {"greeting reply cut short", {"\x05"s}, TCase::Close, 104, -1},
      {"greeting reply never comes", {""}, TCase::Silence, 110, -1},
      {"wrong version", {"\x04\x00"s}, TCase::Silence, -2, -1},
      {"no acceptable method", {"\x05\xff"s}, TCase::Silence, -2, -1},
      {"method that was not offered", {"\x05\x02"s}, TCase::Silence, -2, -1},
      {"reply cut in its head", {granted, "\x05\x00"s}, TCase::Close, 104, -1},
      {"reply never comes", {granted, ""}, TCase::Silence, 110, -1},
      {"unknown address type", {granted, "\x05\x00\x00\x07"s}, TCase::Silence, -2, -1},
      {"name longer than what follows",
       {granted, "\x05\x00\x00\x03\xff"
                 "abc"s},
       TCase::Silence,
       110,
       -1},
      {"port missing", {granted, "\x05\x00\x00\x01\x01\x02\x03\x04"s}, TCase::Close, 104, -1},
      {"reply trickled past the time-out",
       {granted, "\x05\x00\x00\x03\x40"s},
       TCase::Trickle,
       110,
       -1},
      {"failure code",
       {granted, "\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00"s},
       TCase::Silence,
       -2,
       5},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TScriptServer proxy([&](TScriptConnection& s) {
      const size_t sizes[] = {3, 10};
      for (size_t i = 0; i < c.Replies.size(); ++i) {
        std::string request;
        if (!s.ReadBytes(request, sizes[i])) return;
        s.Send(c.Replies[i]);
      }
      if (c.Act == TCase::Close) return s.Close();
      if (c.Act == TCase::Trickle) {
        for (int i = 0; i < 100 && s.Send("a"); ++i)
          s.Pause(50);
      }
      s.Silent(5000);
    });
    TTCPBlockSocket sock;
    sock.SetSocksIP("127.0.0.1");
    sock.SetSocksPort(proxy.PortText());
    sock.SetSocksTimeout(400);
    const auto start = std::chrono::steady_clock::now();
    sock.Connect("127.0.0.1", "25");
    // Well below what the proxy would take (5 s of trickle or silence), with room for a loaded
    // machine.
    EXPECT_LT(MillisecondsSince(start), 3000);
    EXPECT_EQ(sock.LastError(), c.Error);
    EXPECT_EQ(sock.SocksLastError(), c.SocksError);
    EXPECT_FALSE(sock.GetRemoteSinIP().empty());
  }
}

TEST(SocksConnect, OverlongCredentialsAreRefusedBeforeAnythingIsSent) {
  for (bool userTooLong : {true, false}) {
    TScriptServer proxy([&](TScriptConnection& s) { s.ReadUntilClose(3000); });
    TTCPBlockSocket sock;
    sock.SetSocksIP("127.0.0.1");
    sock.SetSocksPort(proxy.PortText());
    sock.SetSocksUsername(userTooLong ? std::string(256, 'u') : "u");
    sock.SetSocksPassword(userTooLong ? "p" : std::string(256, 'p'));
    sock.Connect("127.0.0.1", "25");
    EXPECT_EQ(sock.LastError(), 22);
    sock.CloseSocket();
    proxy.WaitIdle();
    EXPECT_EQ(proxy.Received(), "");
  }
}

TEST(ProxyChoice, SocksWinsWhenBothProxiesAreSet) {
  TRecorder recorder;
  TScriptServer socks([&](TScriptConnection& c) { Socks5Proxy(c, recorder); });
  TScriptServer tunnel([](TScriptConnection& c) { c.Silent(2000); });
  TTCPBlockSocket sock;
  sock.SetSocksIP("127.0.0.1");
  sock.SetSocksPort(socks.PortText());
  sock.SetHTTPTunnelIP("127.0.0.1");
  sock.SetHTTPTunnelPort(tunnel.PortText());
  sock.Connect("127.0.0.1", "25");
  EXPECT_EQ(sock.LastError(), 0);
  EXPECT_TRUE(sock.UsingSocks());
  EXPECT_FALSE(sock.HTTPTunnel());
  EXPECT_EQ(tunnel.Accepted(), 0);
}

// --- HTTP CONNECT tunnels -----------------------------------------------------------------------

// A tunnel proxy that records the request head and plays Reply, then "hi" as the target.
TScriptServer TunnelProxy(std::string Reply) {
  return TScriptServer([Reply](TScriptConnection& c) {
    std::string line;
    while (c.ReadLine(line) && !line.empty()) {
    }
    c.Send(Reply);
    c.Silent(5000);
  });
}

TEST(HTTPTunnel, RequestLinesAndStatusLines) {
  struct TCase {
    std::string Target, Port, User, Reply;
    std::vector<std::string> Lines;
    int Error;
  };
  const std::vector<TCase> cases = {
      {"mail.example",
       "995",
       "",
       "HTTP/1.0 200 Connection established\r\n\r\nhi",
       {"CONNECT mail.example:995 HTTP/1.0", ""},
       0},
      // The port as a number, an IPv6 literal in brackets, Basic credentials.
      {"2001:db8::1",
       "https",
       "user",
       "HTTP/1.1 200\r\n\r\nhi",
       {"CONNECT [2001:db8::1]:443 HTTP/1.0", "Proxy-Authorization: Basic dXNlcjpwYXNz", ""},
       0},
      // Lines end at LF alone as well.
      {"127.0.0.1",
       "25",
       "",
       "HTTP/1.1 200 OK\nVia: test\n\nhi",
       {"CONNECT 127.0.0.1:25 HTTP/1.0", ""},
       0},
      // The last status line of the head decides.
      {"127.0.0.1",
       "25",
       "",
       "HTTP/1.1 407 Nope\r\nHTTP/1.1 200 OK\r\n\r\nhi",
       {"CONNECT 127.0.0.1:25 HTTP/1.0", ""},
       0},
      {"127.0.0.1",
       "25",
       "",
       "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n",
       {"CONNECT 127.0.0.1:25 HTTP/1.0", ""},
       111},
      {"127.0.0.1", "25", "", "HTTP/1.1 200\r\n\r\n", {"CONNECT 127.0.0.1:25 HTTP/1.0", ""}, 0},
      {"127.0.0.1", "25", "", "Server: none\r\n\r\n", {"CONNECT 127.0.0.1:25 HTTP/1.0", ""}, 111},
      {"127.0.0.1", "25", "", "HTTP/1.1 20\r\n\r\n", {"CONNECT 127.0.0.1:25 HTTP/1.0", ""}, 111},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Reply);
    TScriptServer proxy = TunnelProxy(c.Reply);
    // Declared before the socket: its destructor still reports events.
    std::vector<std::string> texts;
    int connects = 0;
    TTCPBlockSocket sock;
    sock.SetHTTPTunnelIP("127.0.0.1");
    sock.SetHTTPTunnelPort(proxy.PortText());
    sock.SetHTTPTunnelUser(c.User);
    sock.SetHTTPTunnelPass("pass");
    sock.SetOnStatus([&](TBlockSocket&, THookSocketReason Reason, const std::string& Value) {
      texts.push_back(Value);
      connects += Reason == HR_Connect;
    });
    int hooks = 0;
    sock.SetOnAfterConnect([&](TTCPBlockSocket&) { ++hooks; });
    sock.Connect(c.Target, c.Port);
    EXPECT_EQ(sock.LastError(), c.Error);
    EXPECT_EQ(sock.HTTPTunnel(), c.Error == 0);
    EXPECT_EQ(hooks, c.Error == 0 ? 1 : 0);
    EXPECT_EQ(connects, 1); // the proxy's; the tunnel reports none of its own
    for (const std::string& text : texts) {
      EXPECT_EQ(text.find("dXNlcjpwYXNz"), std::string::npos) << text;
      EXPECT_EQ(text.find("pass"), std::string::npos) << text;
    }
    if (c.Error == 0 && c.Reply.ends_with("hi")) {
      // Nothing after the blank line was taken: it is the target's first data.
      EXPECT_EQ(sock.RecvBufferStr(2, 2000), "hi");
      EXPECT_EQ(sock.GetRemoteSinIP(), IsIP6(c.Target) ? "[" + c.Target + "]" : c.Target);
      EXPECT_EQ(sock.GetRemoteSinPort(), sock.ResolvePort(c.Port));
    }
    sock.CloseSocket();
    proxy.WaitIdle();
    EXPECT_EQ(proxy.Lines(), c.Lines);
  }
}

TEST(HTTPTunnel, TargetsThatWouldBreakTheRequestLineAreNeverSent) {
  for (std::string target :
       {"evil.example:1 HTTP/1.0\r\nX-Injected: 1\r\n\r\nCONNECT x"s, "a b"s, "nul\0host"s, ""s}) {
    TScriptServer proxy([](TScriptConnection& c) { c.ReadUntilClose(3000); });
    TTCPBlockSocket sock;
    sock.SetHTTPTunnelIP("127.0.0.1");
    sock.SetHTTPTunnelPort(proxy.PortText());
    sock.Connect(target, "443");
    EXPECT_EQ(sock.LastError(), 22);
    EXPECT_FALSE(sock.HTTPTunnel());
    sock.CloseSocket();
    proxy.WaitIdle();
    EXPECT_EQ(proxy.Received(), "");
  }
}

// A status line and Count short header lines, without the blank line.
std::string ManyHeaderLines(int Count) {
  std::string head = "HTTP/1.1 200 OK\r\n";
  for (int i = 0; i < Count; ++i)
    head += "X: 12\r\n";
  return head;
}

TEST(HTTPTunnel, HostileReplyHeadsEndWithinTheTimeout) {
  struct TCase {
    const char* Name;
    std::string Reply;
    enum { Close, Silence, Trickle } Act;
    int Error;
  };
  const std::vector<TCase> cases = {
      {"no reply", "", TCase::Silence, 110},
      {"head without its blank line", "HTTP/1.1 200 OK\r\n", TCase::Silence, 110},
      {"header lines trickled without end", "HTTP/1.1 200 OK\r\n", TCase::Trickle, 110},
      {"closed within the head", "HTTP/1.1 200 OK\r\nVia: x", TCase::Close, 104},
      {"overlong line", "HTTP/1.1 200 " + std::string(10000, 'x'), TCase::Silence, 105},
      {"overlong head", ManyHeaderLines(10000), TCase::Silence, 105},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TScriptServer proxy([&](TScriptConnection& s) {
      std::string line;
      while (s.ReadLine(line) && !line.empty()) {
      }
      s.Send(c.Reply);
      if (c.Act == TCase::Close) return s.Close();
      if (c.Act == TCase::Trickle) {
        for (int i = 0; i < 100 && s.Send("X: 1\r\n"); ++i)
          s.Pause(50);
      }
      s.Silent(5000);
    });
    TTCPBlockSocket sock;
    sock.SetHTTPTunnelIP("127.0.0.1");
    sock.SetHTTPTunnelPort(proxy.PortText());
    sock.SetHTTPTunnelTimeout(400);
    const auto start = std::chrono::steady_clock::now();
    sock.Connect("127.0.0.1", "25");
    // Well below what the proxy would take (5 s of trickle or silence), with room for a loaded
    // machine.
    EXPECT_LT(MillisecondsSince(start), 3000);
    EXPECT_EQ(sock.LastError(), c.Error);
    EXPECT_FALSE(sock.HTTPTunnel());
    // The caller's own limits are back.
    EXPECT_EQ(sock.MaxLineLength(), 0);
    EXPECT_TRUE(sock.InterPacketTimeout());
  }
}

TEST(ProxyAddresses, APlainConnectAfterAProxiedOneReportsTheDescriptor) {
  TScriptServer proxy = TunnelProxy("HTTP/1.0 200 OK\r\n\r\n");
  TScriptServer direct([](TScriptConnection& c) { c.Silent(2000); });
  TTCPBlockSocket sock;
  sock.SetHTTPTunnelIP("127.0.0.1");
  sock.SetHTTPTunnelPort(proxy.PortText());
  sock.Connect("mail.example", "995");
  ASSERT_EQ(sock.LastError(), 0);
  EXPECT_EQ(sock.GetRemoteSinIP(), "mail.example");
  sock.CloseSocket();
  sock.SetHTTPTunnelIP("");
  sock.Connect("127.0.0.1", direct.PortText());
  ASSERT_EQ(sock.LastError(), 0);
  EXPECT_EQ(sock.GetRemoteSinIP(), "127.0.0.1");
  EXPECT_EQ(sock.GetRemoteSinPort(), direct.Port());
}

} // namespace
} // namespace netloom
