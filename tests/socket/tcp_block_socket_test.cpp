// The TCP socket: half close on CloseSocket, the after-connect hook, and the TLS path, driven by
// a stand-in plug-in that "encrypts" by flipping bit 5 of every byte, so that a scripted peer
// can tell bytes that went through the plug-in from plain ones.
#include <string>
#include <sys/socket.h>
#include <vector>

#include <gtest/gtest.h>

#include "net/socket/custom_ssl.h"
#include "net/socket/tcp_block_socket.h"
#include "tests/support/script_server.h"

namespace netloom {
namespace {

using netloom_test::TScriptConnection;
using netloom_test::TScriptServer;

// XOR with one bit is its own inverse, so the same call encodes and decodes: 'H' (0x48) becomes
// 'h' (0x68) and a second pass restores it. CR and LF change too, into '-' and '*', so undecoded
// text holds no line end that a reader could split on.
std::string Flip(std::string Bytes) {
  for (char& c : Bytes)
    c = static_cast<char>(c ^ 0x20);
  return Bytes;
}

// The handshake here is pure bookkeeping: Connect and both shutdowns change fields and counters
// but exchange no bytes, so a scripted peer needs no TLS step. Payload travels over the owner's
// own descriptor, reached through FSocket. Tests steer the outcome through the public fields and
// read the counters to see which calls the socket made.
class TFlipSSL : public TCustomSSL {
public:
  // Normal moves data; Zero returns 0 and Error returns -1, both before the descriptor is touched,
  // so whatever the peer sent stays unread in the kernel.
  enum TMode { Normal, Zero, Error };
  using TCustomSSL::TCustomSSL;

  bool Connect() override {
    ++Connects;
    // Error code and text are copied from the scripted fields on each call, whatever ConnectOk
    // says, so a test must set them before it starts the handshake.
    FLastError = ConnectError;
    FLastErrorDesc = ConnectErrorDesc;
    FSSLEnabled = ConnectOk;
    return ConnectOk;
  }
  // Sharing Connect means ConnectOk decides the server-side handshake as well, and Connects counts
  // both kinds.
  bool Accept() override { return Connect(); }
  bool Shutdown() override {
    ++Shutdowns;
    FSSLEnabled = false;
    return true;
  }
  bool BiShutdown() override {
    ++BiShutdowns;
    FSSLEnabled = false;
    return true;
  }
  int SendBuffer(const void* Buffer, int Len) override {
    // Counted before the mode is looked at, so a refused write shows up in Sends too.
    ++Sends;
    FLastError = 0;
    if (SendMode == Zero) return 0;
    if (SendMode == Error) {
      FLastError = 1;
      FLastErrorDesc = "";
      return -1;
    }
    std::string bytes = Flip(std::string(static_cast<const char*>(Buffer), Len));
    // MSG_NOSIGNAL turns a write to a closed peer into a -1 result; without it SIGPIPE could end
    // the whole test process.
    return static_cast<int>(::send(FSocket->Socket(), bytes.data(), bytes.size(), MSG_NOSIGNAL));
  }
  int RecvBuffer(void* Buffer, int Len) override {
    ++Recvs;
    FLastError = 0;
    if (RecvMode == Zero) return 0; // the peer's TLS closure
    if (RecvMode == Error) {
      FLastError = 5;
      FLastErrorDesc = "";
      return -1;
    }
    auto got = static_cast<int>(::recv(FSocket->Socket(), Buffer, Len, 0));
    auto* bytes = static_cast<char*>(Buffer);
    // When recv gives 0 or -1 the loop body does not run and the result is handed on unchanged.
    for (int i = 0; i < got; ++i)
      bytes[i] = static_cast<char>(bytes[i] ^ 0x20);
    return got;
  }
  int WaitingData() override { return Pending; }
  std::string LibName() override { return "ssl_flip"; }

  bool ConnectOk = true;
  int ConnectError = 0;
  std::string ConnectErrorDesc;
  TMode SendMode = Normal;
  TMode RecvMode = Normal;
  int Pending = 0;
  int Connects = 0, Shutdowns = 0, BiShutdowns = 0, Sends = 0, Recvs = 0;
};

// The factory runs once a socket supplies itself as Owner, which ties each plug-in to the
// descriptor it has to use.
TSSLClass FlipClass() {
  return [](TTCPBlockSocket& Owner) -> std::unique_ptr<TCustomSSL> {
    return std::make_unique<TFlipSSL>(Owner);
  };
}

// The cast is to a reference, so a socket built without FlipClass makes it throw std::bad_cast
// instead of yielding null.
TFlipSSL& Flipper(TTCPBlockSocket& Sock) {
  return dynamic_cast<TFlipSSL&>(Sock.SSL());
}

// ASSERT_EQ needs a function returning void, and on failure it leaves just this helper: the
// calling test carries on with an unconnected socket.
void ConnectTo(TTCPBlockSocket& Sock, const TScriptServer& Server) {
  Sock.SetConvertLineEnd(true);
  Sock.Connect(Server.Address(), Server.PortText());
  ASSERT_EQ(Sock.LastError(), 0) << Sock.LastErrorDesc();
}

// --- plain path ----------------------------------------------------------------------------------

TEST(TCPClose, HalfCloseLetsThePeerSeeTheEndOfTheData) {
  TScriptServer server([](TScriptConnection& c) {
    c.Send("+OK\r\n");
    if (c.ReadUntilClose()) c.Send("late words the client drains\r\n");
  });
  TTCPBlockSocket sock;
  ConnectTo(sock, server);
  EXPECT_EQ(sock.RecvString(2000), "+OK");
  sock.SendString("QUIT\r\n");
  sock.CloseSocket();
  EXPECT_EQ(sock.Socket(), -1);
  EXPECT_EQ(sock.LastError(), 0);
  ASSERT_TRUE(server.WaitIdle());
  EXPECT_TRUE(server.SawClientClose());
  // An exact match shows that the text sent right before the close arrived whole and that nothing
  // was added to it.
  EXPECT_EQ(server.Received(), "QUIT\r\n");
}

TEST(TCPConnect, AfterConnectHookRunsOnlyOnSuccess) {
  TScriptServer server([](TScriptConnection& c) { c.Silent(); });
  TTCPBlockSocket sock;
  int calls = 0;
  sock.SetOnAfterConnect([&calls](TTCPBlockSocket&) { ++calls; });
  sock.Connect("127.0.0.1", server.PortText());
  EXPECT_EQ(calls, 1);
  sock.CloseSocket();
  // The .invalid domain is reserved and has no hosts, so this connect fails at name lookup and the
  // count must stay at 1 from the first connect.
  sock.Connect("no-such-host.invalid", "1");
  EXPECT_EQ(calls, 1);
}

TEST(TCPSocket, StreamTypeAndNoTLSByDefault) {
  TTCPBlockSocket sock;
  EXPECT_EQ(sock.GetSocketType(), SOCK_STREAM);
  EXPECT_EQ(sock.GetSocketProtocol(), IPPROTO_TCP);
  EXPECT_EQ(sock.SSL().LibName(), "ssl_none");
  EXPECT_FALSE(sock.SSL().SSLEnabled());
}

TEST(TCPSocket, WithoutTLSSupportStartingTLSFailsWithMinusTwo) {
  TScriptServer server([](TScriptConnection& c) { c.Silent(); });
  TTCPBlockSocket sock;
  ConnectTo(sock, server);
  sock.SSLDoConnect();
  // The socket reports -2, while the plug-in's own code for the same refusal is -1, as the base
  // plug-in test below checks; the text is passed through.
  EXPECT_EQ(sock.LastError(), -2);
  EXPECT_EQ(sock.LastErrorDesc(), "SSL/TLS support is not compiled!");
  // The plain connection still works.
  EXPECT_EQ(sock.SendString("x"), 1);
}

TEST(TCPSocket, NewSocketsTakeTheirPlugInFromSSLImplementation) {
  SSLImplementation() = FlipClass();
  TTCPBlockSocket flipped;
  // The factory is shared by the whole process, so it has to be put back before other tests build
  // default sockets. The swap also shows that a socket keeps the plug-in it was constructed with.
  SSLImplementation() = SSLNoneClass();
  TTCPBlockSocket none;
  EXPECT_EQ(flipped.SSL().LibName(), "ssl_flip");
  EXPECT_EQ(none.SSL().LibName(), "ssl_none");
}

// --- TLS path ------------------------------------------------------------------------------------

TEST(TCPTLS, EveryReaderAndWriterGoesThroughThePlugIn) {
  TScriptServer server([](TScriptConnection& c) {
    std::string bytes;
    c.ReadBytes(bytes, 6);
    // The inner Flip decodes the request to "HELO\r\n" and the outer one encodes the whole reply.
    // Had the client sent plain bytes, the echo would read "helo-*" and the first RecvString would
    // not match.
    c.Send(Flip("echo " + Flip(bytes) + "line two\r\n"));
    c.Silent();
  });
  TTCPBlockSocket sock(FlipClass());
  ConnectTo(sock, server);
  sock.SSLDoConnect();
  ASSERT_EQ(sock.LastError(), 0);
  EXPECT_TRUE(sock.SSL().SSLEnabled());
  EXPECT_EQ(sock.SendString("HELO\r\n"), 6);
  EXPECT_EQ(sock.RecvString(2000), "echo HELO");
  EXPECT_EQ(sock.RecvString(2000), "line two");
  EXPECT_EQ(sock.SendCounter(), 6);
  // "echo HELO\r\n" is 11 bytes and "line two\r\n" is 10, so the counter covers both lines with
  // their line ends.
  EXPECT_EQ(sock.RecvCounter(), 21);
}

TEST(TCPTLS, PlainBytesBufferedBeforeTheHandshakeAreDropped) {
  // A man in the middle appends a forged reply to the plain "go ahead".
  TScriptServer server([](TScriptConnection& c) {
    // Both lines go out in one send so that reading the first leaves the second in the socket's
    // line buffer, which the test confirms before the handshake.
    c.Send("+OK Begin TLS\r\n+OK forged\r\n");
    std::string bytes;
    // Waiting for the six bytes of "CAPA\r\n" holds the real reply back until the client has
    // finished its handshake.
    c.ReadBytes(bytes, 6);
    c.Send(Flip("+OK real\r\n"));
    c.Silent();
  });
  TTCPBlockSocket sock(FlipClass());
  ConnectTo(sock, server);
  EXPECT_EQ(sock.RecvString(2000), "+OK Begin TLS");
  EXPECT_EQ(sock.LineBuffer(), "+OK forged\r\n");
  sock.SSLDoConnect();
  ASSERT_EQ(sock.LastError(), 0);
  EXPECT_EQ(sock.LineBuffer(), "");
  sock.SendString("CAPA\r\n");
  // If the buffer had survived the handshake, "+OK forged" would be returned here as the answer to
  // CAPA.
  EXPECT_EQ(sock.RecvString(2000), "+OK real");
}

TEST(TCPTLS, AWriteRefusedAfterThePeersClosureEndsWith104) {
  TScriptServer server([](TScriptConnection& c) { c.Silent(); });
  TTCPBlockSocket sock(FlipClass());
  ConnectTo(sock, server);
  sock.SSLDoConnect();
  Flipper(sock).SendMode = TFlipSSL::Zero;
  EXPECT_EQ(sock.SendString("never written"), 0);
  EXPECT_EQ(sock.LastError(), 104);
  // One call means the zero result was taken as final and not retried.
  EXPECT_EQ(Flipper(sock).Sends, 1);
}

// The closure alert ends the data as a plain close does, also while the TCP connection stays
// open and raw bytes follow it.
TEST(TCPTLS, ThePeersClosureEndsTheReadWith104AtOnce) {
  TScriptServer server([](TScriptConnection& c) {
    // These bytes make the descriptor readable, yet in Zero mode the plug-in leaves them there.
    // The empty result then shows that the socket did not fall back to reading them raw.
    c.Send("raw bytes the plug-in never takes");
    c.Silent();
  });
  TTCPBlockSocket sock(FlipClass());
  ConnectTo(sock, server);
  sock.SSLDoConnect();
  Flipper(sock).RecvMode = TFlipSSL::Zero;
  EXPECT_EQ(sock.RecvString(2000), "");
  EXPECT_EQ(sock.LastError(), 104);
  EXPECT_EQ(Flipper(sock).Recvs, 1);
}

TEST(TCPTLS, PlugInFailuresGiveMinusTwoWithThePlugInsText) {
  // The count of 3 matches the connections made below: two in the loop and one for the read
  // failure.
  TScriptServer server(
      [](TScriptConnection& c) {
        c.Send("data");
        c.Silent();
      },
      "127.0.0.1", 3);
  // With plug-in error 0 the socket supplies its own text for -2; with a nonzero error the
  // plug-in's text is used. The plug-in's number itself does not surface in either case.
  struct {
    int PlugInError;
    const char* PlugInText;
    const char* SocketText;
  } cases[] = {{0, "", "Network subsystem is unusable"},
               {336130315, "wrong version number", "wrong version number"}};
  for (const auto& tc : cases) {
    TTCPBlockSocket sock(FlipClass());
    ConnectTo(sock, server);
    Flipper(sock).ConnectOk = false;
    Flipper(sock).ConnectError = tc.PlugInError;
    Flipper(sock).ConnectErrorDesc = tc.PlugInText;
    sock.SSLDoConnect();
    EXPECT_EQ(sock.LastError(), -2);
    EXPECT_EQ(sock.LastErrorDesc(), tc.SocketText);
  }
  // A read failure on an established connection: -2 with the plug-in's (empty) text.
  TTCPBlockSocket sock(FlipClass());
  ConnectTo(sock, server);
  sock.SSLDoConnect();
  Flipper(sock).RecvMode = TFlipSSL::Error;
  EXPECT_EQ(sock.RecvPacket(2000), "");
  EXPECT_EQ(sock.LastError(), -2);
  // RecvBuffer sets code 5 with an empty text, and that empty text is kept, unlike the first
  // handshake case, where the code was 0.
  EXPECT_EQ(sock.LastErrorDesc(), "");
}

TEST(TCPTLS, WaitingDataAsksThePlugInFirst) {
  TScriptServer server([](TScriptConnection& c) {
    c.Send("abc");
    c.Silent();
  });
  TTCPBlockSocket sock(FlipClass());
  ConnectTo(sock, server);
  sock.SSLDoConnect();
  // Waits until the peer's bytes have arrived; otherwise the count below could still be 0.
  ASSERT_TRUE(sock.CanRead(2000));
  EXPECT_EQ(sock.WaitingData(), 3); // nothing decrypted: the raw count
  Flipper(sock).Pending = 7;
  // The three raw bytes are still unread, so 7 shows that the plug-in's figure replaces the raw
  // count and is not added to it.
  EXPECT_EQ(sock.WaitingData(), 7);
}

TEST(TCPTLS, CloseShutsTLSDownFirstAndSSLDoShutdownKeepsTheConnection) {
  TScriptServer server([](TScriptConnection& c) { c.ReadUntilClose(); }, "127.0.0.1", 2);
  {
    TTCPBlockSocket sock(FlipClass());
    ConnectTo(sock, server);
    sock.SSLDoConnect();
    sock.SSLDoShutdown();
    EXPECT_EQ(Flipper(sock).BiShutdowns, 1);
    EXPECT_FALSE(sock.SSL().SSLEnabled());
    EXPECT_EQ(sock.SendString("plain again"), 11);
    // TLS is switched on again so that CloseSocket has a session to end. That close goes through
    // Shutdown, whereas SSLDoShutdown used BiShutdown, which is why each counter ends at 1.
    sock.SSLDoConnect();
    sock.CloseSocket();
    EXPECT_EQ(Flipper(sock).Shutdowns, 1);
  }
  ASSERT_TRUE(server.WaitIdle());
  // Unflipped text at the server proves that the write after SSLDoShutdown bypassed the plug-in,
  // which its return value of 11 alone would not show.
  EXPECT_EQ(server.Received(), "plain again");
}

TEST(TCPTLS, AcceptSideHandshake) {
  TScriptServer server([](TScriptConnection& c) { c.Silent(); });
  TTCPBlockSocket sock(FlipClass());
  ConnectTo(sock, server);
  EXPECT_TRUE(sock.SSLAcceptConnection());
  Flipper(sock).ConnectOk = false;
  EXPECT_FALSE(sock.SSLAcceptConnection());
  EXPECT_EQ(sock.LastError(), -2);
}

// --- the base plug-in ----------------------------------------------------------------------------

TEST(CustomSSL, TheBasePlugInCanDoNothing) {
  TTCPBlockSocket owner;
  TSSLNone ssl(owner);
  EXPECT_EQ(ssl.LibVersion(), "Without SSL support");
  EXPECT_EQ(ssl.LibName(), "ssl_none");
  EXPECT_FALSE(ssl.Connect());
  EXPECT_EQ(ssl.LastError(), -1);
  EXPECT_EQ(ssl.LastErrorDesc(), "SSL/TLS support is not compiled!");
  EXPECT_FALSE(ssl.Accept());
  EXPECT_FALSE(ssl.Shutdown());
  EXPECT_FALSE(ssl.BiShutdown());
  char buffer[4];
  EXPECT_EQ(ssl.SendBuffer(buffer, 4), -1);
  EXPECT_EQ(ssl.RecvBuffer(buffer, 4), -1);
  EXPECT_EQ(ssl.WaitingData(), 0);
  EXPECT_FALSE(ssl.CreateSelfSignedCert("host"));
  EXPECT_EQ(ssl.GetPeerSerialNo(), -1);
  EXPECT_EQ(ssl.GetVerifyCert(), 1);
  EXPECT_EQ(ssl.GetCipherBits(), 0);
  EXPECT_EQ(ssl.GetPeerName(), "");
  // With no hook set the certificate is accepted; once one is set, its return value decides.
  EXPECT_TRUE(ssl.DoVerifyCert());
  ssl.SetOnVerifyCert([](TCustomSSL&) { return false; });
  EXPECT_FALSE(ssl.DoVerifyCert());
}

TEST(CustomSSL, AssignCopiesTheSettingsButNotHookOrSSHFields) {
  TTCPBlockSocket owner;
  TSSLNone from(owner), to(owner);
  // The string values all differ, so a setting copied into the wrong field would fail its check.
  from.SetUsername("u");
  from.SetPassword("p");
  from.SetVerifyCert(false);
  from.SetSSLType(LT_TLSv1_2);
  from.SetKeyPassword("kp");
  from.SetCiphers("HIGH");
  from.SetCertificateFile("c.pem");
  from.SetPrivateKeyFile("k.pem");
  from.SetCertCAFile("ca.pem");
  from.SetCertCA("ca");
  from.SetTrustCertificate("t");
  from.SetTrustCertificateFile("t.pem");
  from.SetCertificate("cert");
  from.SetPrivateKey("key");
  from.SetPFX("pfx");
  from.SetPFXfile("p.pfx");
  from.SetCertComplianceLevel(3);
  from.SetSNIHost("mail.example");
  from.SetSSHChannelType("session");
  from.SetOnVerifyCert([](TCustomSSL&) { return false; });
  to.Assign(from);
  EXPECT_EQ(to.Username(), "u");
  EXPECT_EQ(to.Password(), "p");
  EXPECT_FALSE(to.VerifyCert());
  EXPECT_EQ(to.SSLType(), LT_TLSv1_2);
  EXPECT_EQ(to.KeyPassword(), "kp");
  EXPECT_EQ(to.Ciphers(), "HIGH");
  EXPECT_EQ(to.CertificateFile(), "c.pem");
  EXPECT_EQ(to.PrivateKeyFile(), "k.pem");
  EXPECT_EQ(to.CertCAFile(), "ca.pem");
  EXPECT_EQ(to.CertCA(), "ca");
  EXPECT_EQ(to.TrustCertificate(), "t");
  EXPECT_EQ(to.TrustCertificateFile(), "t.pem");
  EXPECT_EQ(to.Certificate(), "cert");
  EXPECT_EQ(to.PrivateKey(), "key");
  EXPECT_EQ(to.PFX(), "pfx");
  EXPECT_EQ(to.PFXfile(), "p.pfx");
  EXPECT_EQ(to.CertComplianceLevel(), 3);
  EXPECT_EQ(to.SNIHost(), "mail.example");
  EXPECT_EQ(to.SSHChannelType(), "");
  // The source's hook returns false, so true here means that the hook was left behind.
  EXPECT_TRUE(to.DoVerifyCert());
}

} // namespace
} // namespace netloom
