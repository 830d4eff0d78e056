// The OpenSSL plug-in against real peers on loopback: `openssl s_server` presenting the test
// certificates (good, wrong name, self-signed, expired, wildcard, a named one for the getters),
// our own TLS server (Accept) in a thread for the own-key settings and bulk data, and a listener
// that never answers. Every socket has an owner client with a short Timeout, which bounds each
// wait of the plug-in.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "net/socket/block_socket.h"
#include "net/socket/openssl/ssl_openssl.h"
#include "net/socket/tcp_block_socket.h"
#include "tests/support/script_server.h"
#include "tests/support/tls_peer.h"

namespace netloom {
namespace {

using netloom_test::TlsCertDir;
using netloom_test::TlsCertError;
using netloom_test::TlsCertPath;
using netloom_test::TScriptConnection;
using netloom_test::TScriptServer;
using netloom_test::TSilentPeer;
using netloom_test::TTlsPeer;

// Loads OpenSSL for the whole test program, as a program's main does.
class TOpenSSLEnvironment : public ::testing::Environment {
public:
  // Google Test calls this once inside RUN_ALL_TESTS, before the first test, and TearDown after
  // the last one. The unit object therefore exists while every test body runs, which is what the
  // IsSSLloaded check in the fixture below relies on.
  void SetUp() override { FUnit = std::make_unique<TSSLOpenSSLUnit>(); }
  void TearDown() override { FUnit.reset(); }

private:
  std::unique_ptr<TSSLOpenSSLUnit> FUnit;
};
// The variable exists for its initializer: registration has to happen during static
// initialization, before RUN_ALL_TESTS starts. Google Test takes ownership of the environment
// object and deletes it, so nothing here may free it.
[[maybe_unused]] ::testing::Environment* const OpenSSLEnvironment =
    ::testing::AddGlobalTestEnvironment(new TOpenSSLEnvironment);

// Binary mode keeps DER and PKCS#12 bytes unchanged. A file that cannot be opened gives an empty
// string, not an error, so a wrong path shows up later as a failed handshake.
std::string ReadFile(const std::string& Path) {
  std::ifstream file(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Standard output of a shell command, without its last line end.
std::string RunCommand(const std::string& Command) {
  // Neither the exit status nor standard error is looked at. A command that cannot start or that
  // prints nothing gives an empty string, so callers must compare with text they expect and not
  // just with another command's output.
  std::string output;
  if (FILE* pipe = popen(Command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
      output.append(buffer, n);
    pclose(pipe);
  }
  // The loop takes every trailing CR and LF, so "a\r\n\n" becomes "a", and the test for empty
  // stops it on output that holds nothing but line ends.
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r'))
    output.pop_back();
  return output;
}

// Writes bytes the way openssl prints a fingerprint: the two bytes 0x0A 0xFF become "0A:FF". The
// loop variable is unsigned because a negative char would be sign-extended by the vararg call and
// print as FFFFFFFF instead of FF.
std::string HexColons(const std::string& Bytes) {
  std::string result;
  char hex[4];
  for (unsigned char c : Bytes) {
    if (!result.empty()) result += ':';
    std::snprintf(hex, sizeof(hex), "%02X", c);
    result += hex;
  }
  return result;
}

// Tests use this after TLS calls to check that the descriptor was left in blocking mode. If fcntl
// fails it returns -1, which has the O_NONBLOCK bit set, so a closed descriptor counts as not
// blocking.
bool Blocking(int Fd) {
  return (fcntl(Fd, F_GETFL) & O_NONBLOCK) == 0;
}

// A TCP socket whose ConnectionTimeout bounds its connect and every wait of its TLS handshake
// and closure.
struct TClient {
  TTCPBlockSocket Sock;

  // The default of 3 s leaves room for a loaded machine; tests that wait for a time-out on purpose
  // pass a few hundred milliseconds to stay short.
  explicit TClient(int Timeout = 3000) {
    Sock.SetConnectionTimeout(Timeout);
    Sock.SetConvertLineEnd(true); // s_server relays its input lines with LF alone
  }
  // The getters for certificate and cipher details belong to the OpenSSL class, hence the cast. It
  // is a cast to a reference: if the socket carried another plug-in it would throw std::bad_cast
  // and fail the test at once.
  TSSLOpenSSL& Ssl() { return dynamic_cast<TSSLOpenSSL&>(Sock.SSL()); }
  // Trust the test CA and name the server.
  void TrustTestCA(const std::string& SNIHost = "localhost") {
    Sock.SSL().SetCertCAFile(TlsCertPath("ca.pem"));
    Sock.SSL().SetSNIHost(SNIHost);
  }
  // TCP connect, then the TLS handshake; true when both succeeded.
  bool Start(const std::string& Port, const std::string& Host = "127.0.0.1") {
    // The early return keeps a failed TCP connect from being covered by the error of a handshake
    // on a dead socket. After a false result, LastError still belongs to the step that failed.
    Sock.Connect(Host, Port);
    if (Sock.LastError() != 0) return false;
    Sock.SSLDoConnect();
    return Sock.LastError() == 0;
  }
};

// Our own TLS server: accepts one connection in a thread, lets Configure set up its plug-in,
// runs the server handshake and then Script on the connection.
class TOwnServer {
public:
  using TConfigure = std::function<void(TCustomSSL&)>;
  using TScript = std::function<void(TTCPBlockSocket&)>;

  // Binding and listening happen on the caller's thread, so PortText is valid as soon as the
  // constructor returns, and a client that connects before the thread runs waits in the listen
  // queue. Port "0" lets the system pick a free port, which is then read back.
  explicit TOwnServer(TConfigure Configure, TScript Script = {}) {
    FListener.Bind("127.0.0.1", "0");
    FListener.Listen();
    FPort = std::to_string(FListener.GetLocalSinPort());
    // The thread starts in the constructor body, not in the initializer list, so that FAccepted
    // and FError, which are declared after FThread, already exist when the thread writes them.
    // Both callables are moved into the lambda, so they live as long as the thread needs them.
    FThread = std::thread([this, Configure = std::move(Configure), Script = std::move(Script)] {
      // The limit of 10 s makes the thread end by itself when a test fails before its client
      // connects; without it Join, and with it the destructor, would block for good.
      if (!FListener.CanRead(10000)) return;
      TTCPBlockSocket conn;
      conn.SetSocket(FListener.Accept());
      conn.SetConnectionTimeout(5000);
      // Set before Configure runs, so that a test's own settings have the last word.
      conn.SSL().SetVerifyCert(false);
      if (Configure) Configure(conn.SSL());
      FAccepted = conn.SSLAcceptConnection();
      // Stored after a successful handshake as well as a failed one. FError is a plain string
      // without a lock, so it may be read only after Join; the end of the thread is what makes the
      // write visible.
      FError = conn.LastErrorDesc();
      if (FAccepted && Script) Script(conn);
    });
  }
  // Destroying a std::thread that is still joinable ends the program, and the thread uses this
  // object's members. Scripts also capture locals of the test by reference, so those locals must
  // be declared before the server, to be destroyed after this join.
  ~TOwnServer() { Join(); }
  // The running thread holds the this pointer, so a copy at another address would leave it working
  // on the wrong object.
  TOwnServer(const TOwnServer&) = delete;
  TOwnServer& operator=(const TOwnServer&) = delete;

  const std::string& PortText() const { return FPort; }
  // Waits for the server's thread; then Accepted() and Error() tell how its handshake went.
  void Join() {
    // The joinable check allows repeated calls: tests join explicitly to read the results, and the
    // destructor then joins again without effect.
    if (FThread.joinable()) FThread.join();
  }
  bool Accepted() const { return FAccepted; }
  const std::string& Error() const { return FError; }

private:
  TTCPBlockSocket FListener;
  std::string FPort;
  std::thread FThread;
  // Atomic, so reading it while the thread runs is no data race, but until Join a false may just
  // mean that the handshake has not finished.
  std::atomic<bool> FAccepted{false};
  std::string FError;
};

class SSLOpenSSLTest : public ::testing::Test {
protected:
  void SetUp() override {
    // A fatal failure in SetUp makes Google Test skip the test body, so a machine without the
    // libraries or certificates reports one plain reason per test instead of a string of handshake
    // errors.
    ASSERT_TRUE(IsSSLloaded()) << "the OpenSSL libraries did not load";
    ASSERT_FALSE(TlsCertDir().empty()) << TlsCertError();
  }
};

// --- verification --------------------------------------------------------------------------

struct TVerifyCase {
  const char* Name;
  const char* Cert;    // the certificate the server presents
  bool TrustCA;        // the client trusts the test CA (else only the system's store)
  bool Verify;         // VerifyCert
  const char* SNIHost; // the name (or address) the client checks
  bool Ok;
  long VerifyResult; // the library's verification code after the handshake (when verifying)
};

const TVerifyCase kVerifyCases[] = {
    {"good leaf by name", "localhost", true, true, "localhost", true, 0},
    {"good leaf by IPv4 address", "localhost", true, true, "127.0.0.1", true, 0},
    {"CA not in the system store", "localhost", false, true, "localhost", false, 20},
    {"wrong name", "wrong", true, true, "localhost", false, 62},
    {"wrong name, address target", "wrong", true, true, "127.0.0.1", false, 64},
    {"wrong name, verification off", "wrong", true, false, "localhost", true, 0},
    {"self-signed", "selfsigned", true, true, "localhost", false, 18},
    {"self-signed, verification off", "selfsigned", false, false, "localhost", true, 0},
    {"expired", "expired", true, true, "localhost", false, 10},
    {"expired, verification off", "expired", true, false, "localhost", true, 0},
    {"wildcard covers one label", "wildcard", true, true, "mail.wild.test", true, 0},
    {"wildcard does not cover two labels", "wildcard", true, true, "a.mail.wild.test", false, 62},
    {"wildcard does not cover the bare domain", "wildcard", true, true, "wild.test", false, 62},
    // RFC 9525 section 6.3: a wildcard only as the whole left-most label.
    {"partial wildcard is refused", "partial", true, true, "foo.partial.test", false, 62},
};

// Each row gets a fresh server and client, so no TLS state carries over between rows. Success, the
// socket's error text and the library's code are checked separately, which catches a refusal made
// for the wrong reason.
TEST_F(SSLOpenSSLTest, Verification_ChainNameAndDates) {
  for (const TVerifyCase& c : kVerifyCases) {
    SCOPED_TRACE(c.Name);
    TTlsPeer server;
    ASSERT_TRUE(server.Start(c.Cert)) << server.Error();
    TClient client;
    client.Sock.SSL().SetVerifyCert(c.Verify);
    client.Sock.SSL().SetSNIHost(c.SNIHost);
    if (c.TrustCA) client.Sock.SSL().SetCertCAFile(TlsCertPath("ca.pem"));
    const bool ok = client.Start(server.PortText());
    EXPECT_EQ(ok, c.Ok) << client.Sock.LastErrorDesc();
    if (c.Ok) {
      EXPECT_TRUE(client.Sock.SSL().SSLEnabled());
    } else {
      EXPECT_EQ(client.Sock.LastError(), -2);
      EXPECT_NE(client.Sock.LastErrorDesc().find("certificate verify failed"), std::string::npos)
          << client.Sock.LastErrorDesc();
      EXPECT_FALSE(client.Sock.SSL().SSLEnabled());
    }
    // Skipped with verification off: such rows carry a 0 in the table only as a filler, and what
    // the library reports then is not part of the expectation.
    if (c.Verify) {
      EXPECT_EQ(client.Ssl().GetVerifyCert(), c.VerifyResult);
    }
  }
}

TEST_F(SSLOpenSSLTest, DefaultTrustStore_HonoursSSLCertFile) {
  TTlsPeer server;
  ASSERT_TRUE(server.Start("localhost")) << server.Error();
  // OpenSSL reads SSL_CERT_FILE as the location of its default trust file. The client below is
  // given no CA file, so the handshake can succeed only if the test CA is found through this
  // variable. It must be set before Start.
  ASSERT_EQ(setenv("SSL_CERT_FILE", TlsCertPath("ca.pem").c_str(), 1), 0);
  TClient client;
  client.Sock.SSL().SetSNIHost("localhost");
  const bool ok = client.Start(server.PortText());
  // Removed before the checks, because the environment belongs to the whole process: left in
  // place, it would make the test CA trusted in the case "CA not in the system store".
  unsetenv("SSL_CERT_FILE");
  EXPECT_TRUE(ok) << client.Sock.LastErrorDesc();
  EXPECT_EQ(client.Ssl().GetVerifyCert(), 0);
}

TEST_F(SSLOpenSSLTest, VerifyHook_SeesThePeerAndCanRefuse) {
  TTlsPeer server;
  ASSERT_TRUE(server.Start("localhost")) << server.Error();
  for (bool accept : {true, false}) {
    SCOPED_TRACE(accept ? "hook accepts" : "hook refuses");
    TClient client;
    client.TrustTestCA();
    std::string seen;
    // The peer's certificate has to be readable while the hook runs, which is why the name is
    // taken in here and compared after Start. The chain and name are good in both rounds, so in
    // the second one the hook's false alone causes the refusal.
    client.Sock.SSL().SetOnVerifyCert([&](TCustomSSL& Sender) {
      seen = Sender.GetPeerName();
      return accept;
    });
    EXPECT_EQ(client.Start(server.PortText()), accept);
    EXPECT_EQ(seen, "localhost");
    if (!accept) {
      // No library error: the socket shows its own text for -2.
      EXPECT_EQ(client.Sock.LastError(), -2);
      EXPECT_EQ(client.Sock.SSL().LastError(), 0);
      EXPECT_EQ(client.Sock.LastErrorDesc(), TBlockSocket::GetErrorDesc(-2));
    }
  }
}

// --- server name indication ----------------------------------------------------------------

TEST_F(SSLOpenSSLTest, SNIHost_IsSentAsServerName_ButNeverAnAddress) {
  struct TCase {
    const char* SNIHost;
    bool Sent;
  };
  const TCase cases[] = {{"localhost", true}, {"", false}, {"127.0.0.1", false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string("SNIHost '") + c.SNIHost + "'");
    TTlsPeer server;
    // With -servername, s_server handles the extension and prints the name it got; the checks
    // below read that line from its output.
    ASSERT_TRUE(server.Start("localhost", {"-servername", "localhost"})) << server.Error();
    TClient client;
    client.TrustTestCA(c.SNIHost);
    EXPECT_TRUE(client.Start(server.PortText())) << client.Sock.LastErrorDesc();
    // The server's output arrives with a delay. Waiting for the cipher line, printed once the
    // handshake is over, is what gives the checks for a missing hostname line their meaning; made
    // earlier, they could pass just because nothing had been printed yet.
    ASSERT_TRUE(server.WaitForOutput("CIPHER is")) << server.Output();
    EXPECT_EQ(server.Output().find("Hostname in TLS extension: \"localhost\"") != std::string::npos,
              c.Sent)
        << server.Output();
    if (!c.Sent) {
      EXPECT_EQ(server.Output().find("Hostname in TLS extension"), std::string::npos);
    }
  }
}

TEST_F(SSLOpenSSLTest, IPv6AddressTarget_NoServerName_CertificateAddressChecked) {
  // The bracketed form is the way an IPv6 address is written in a URL. Both spellings must be
  // recognised as an address: none is sent as server name, and both match the address in the
  // certificate.
  for (const char* target : {"::1", "[::1]"}) {
    SCOPED_TRACE(target);
    TTlsPeer server;
    // Machines without IPv6 loopback cannot start this server, so the test is skipped there rather
    // than failed.
    if (!server.Start("localhost", {"-servername", "localhost"}, "::1"))
      GTEST_SKIP() << "no IPv6 loopback: " << server.Error();
    TClient client;
    client.TrustTestCA(target);
    EXPECT_TRUE(client.Start(server.PortText(), "::1")) << client.Sock.LastErrorDesc();
    ASSERT_TRUE(server.WaitForOutput("CIPHER is")) << server.Output();
    EXPECT_EQ(server.Output().find("Hostname in TLS extension"), std::string::npos);
  }
  // The same address check refuses a certificate without that address.
  TTlsPeer wrong;
  ASSERT_TRUE(wrong.Start("wrong", {}, "::1")) << wrong.Error();
  TClient client;
  client.TrustTestCA("::1");
  EXPECT_FALSE(client.Start(wrong.PortText(), "::1"));
  EXPECT_EQ(client.Ssl().GetVerifyCert(), 64); // IP address mismatch
}

// --- protocol choice -----------------------------------------------------------------------

TEST_F(SSLOpenSSLTest, TLSv1_2_PinsTheVersion) {
  TTlsPeer server;
  ASSERT_TRUE(server.Start("localhost")) << server.Error();
  TClient client;
  client.TrustTestCA();
  client.Sock.SSL().SetSSLType(LT_TLSv1_2);
  ASSERT_TRUE(client.Start(server.PortText())) << client.Sock.LastErrorDesc();
  EXPECT_EQ(client.Ssl().GetSSLVersion(), "TLSv1.2");
  // Both ends must name the same cipher, so the getter is checked against what the server saw and
  // not only against the client's own view.
  ASSERT_TRUE(server.WaitForOutput("CIPHER is " + client.Ssl().GetCipherName())) << server.Output();
}

TEST_F(SSLOpenSSLTest, TLSv1_2_AgainstTLS13OnlyServer_FailsWithTheLibrarysText) {
  TTlsPeer server;
  ASSERT_TRUE(server.Start("localhost", {"-tls1_3"})) << server.Error();
  TClient client;
  client.TrustTestCA();
  client.Sock.SSL().SetSSLType(LT_TLSv1_2);
  EXPECT_FALSE(client.Start(server.PortText()));
  EXPECT_EQ(client.Sock.LastError(), -2);
  EXPECT_NE(client.Sock.LastErrorDesc().find("protocol version"), std::string::npos)
      << client.Sock.LastErrorDesc();
}

// A pin or a floor against servers that speak only TLS 1.2 or only TLS 1.3: what the handshake
// agrees on, or "" when it must fail with the library's protocol version alert.
TEST_F(SSLOpenSSLTest, PinsAndFloorsAgreeOnlyOnAllowedVersions) {
  struct TCase {
    const char* ServerOnly;
    TSSLType Type;
    TSSLType Floor;
    const char* Agreed;
  };
  // LT_all means no pin in the Type column and no floor in the Floor column. The last two rows
  // show that a pin outranks the floor: pinned to TLS 1.2 with a floor of TLS 1.3, the client
  // fails against a server with 1.3 only but agrees on TLSv1.2 with the other one. Without the
  // pin, the same floor refuses the 1.2 server in the fifth row.
  const TCase cases[] = {
      {"-tls1_3", LT_TLSv1_3, LT_all, "TLSv1.3"},
      {"-tls1_2", LT_TLSv1_3, LT_all, ""},
      {"-tls1_3", LT_all, LT_TLSv1_2, "TLSv1.3"},
      {"-tls1_2", LT_all, LT_TLSv1_2, "TLSv1.2"},
      {"-tls1_2", LT_all, LT_TLSv1_3, ""},
      {"-tls1_3", LT_TLSv1_2, LT_TLSv1_3, ""},
      {"-tls1_2", LT_TLSv1_2, LT_TLSv1_3, "TLSv1.2"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.ServerOnly) + " type " + std::to_string(c.Type) + " floor " +
                 std::to_string(c.Floor));
    TTlsPeer server;
    ASSERT_TRUE(server.Start("localhost", {c.ServerOnly})) << server.Error();
    TClient client;
    client.TrustTestCA();
    client.Sock.SSL().SetSSLType(c.Type);
    client.Sock.SSL().SetMinVersion(c.Floor);
    const bool agreed = client.Start(server.PortText());
    // An empty Agreed string marks a row that must fail, so the expected result is whether its
    // first character is something other than the terminator.
    EXPECT_EQ(agreed, *c.Agreed != '\0') << client.Sock.LastErrorDesc();
    if (agreed) {
      EXPECT_EQ(client.Ssl().GetSSLVersion(), c.Agreed);
    } else {
      EXPECT_EQ(client.Sock.LastError(), -2);
      EXPECT_NE(client.Sock.LastErrorDesc().find("version"), std::string::npos)
          << client.Sock.LastErrorDesc();
    }
  }
}

TEST_F(SSLOpenSSLTest, UnsupportedChoices_FailWithoutLibraryError) {
  TTlsPeer server;
  ASSERT_TRUE(server.Start("localhost")) << server.Error();
  {
    TClient client;
    client.TrustTestCA();
    // This type is no TLS version, so the refusal does not come from the library: its error stays
    // 0 and the socket falls back to its general text for -2.
    client.Sock.SSL().SetSSLType(LT_SSHv2);
    EXPECT_FALSE(client.Start(server.PortText()));
    EXPECT_EQ(client.Sock.LastError(), -2);
    EXPECT_EQ(client.Sock.SSL().LastError(), 0);
    EXPECT_EQ(client.Sock.LastErrorDesc(), TBlockSocket::GetErrorDesc(-2));
  }
  // OpenSSL 3 has no SSL 3.0: the library says so.
  TClient client;
  client.TrustTestCA();
  client.Sock.SSL().SetSSLType(LT_SSLv3);
  EXPECT_FALSE(client.Start(server.PortText()));
  EXPECT_EQ(client.Sock.LastError(), -2);
}

TEST_F(SSLOpenSSLTest, UnknownCipherList_IsIgnored) {
  TTlsPeer server;
  ASSERT_TRUE(server.Start("localhost")) << server.Error();
  TClient client;
  client.TrustTestCA();
  // The handshake must succeed as if no list had been set, and the check of LastError below makes
  // sure the rejected list leaves no error behind for a later call to report.
  client.Sock.SSL().SetCiphers("NO-SUCH-CIPHER");
  EXPECT_TRUE(client.Start(server.PortText())) << client.Sock.LastErrorDesc();
  EXPECT_EQ(client.Sock.SSL().LastError(), 0);
}

// --- what the plug-in tells about the connection ---------------------------------------------

TEST_F(SSLOpenSSLTest, Getters_DescribeThePeerCertificateAndCipher) {
  TTlsPeer server;
  // Limiting the server to one TLS 1.3 suite fixes the cipher name and the two bit counts checked
  // below; otherwise they would depend on the defaults of the installed OpenSSL.
  ASSERT_TRUE(server.Start("named", {"-ciphersuites", "TLS_AES_128_GCM_SHA256"})) << server.Error();
  TClient client;
  client.TrustTestCA();
  TSSLOpenSSL& ssl = client.Ssl();
  ASSERT_TRUE(client.Start(server.PortText())) << client.Sock.LastErrorDesc();

  EXPECT_EQ(ssl.GetPeerSubject(),
            "/C=CZ/O=Netloom Test/CN=localhost/emailAddress=postmaster@localhost");
  // The common name alone, without the e-mail entry that follows it.
  EXPECT_EQ(ssl.GetPeerName(), "localhost");
  EXPECT_EQ(ssl.GetPeerIssuer(), "/CN=Test CA");
  // 4660 is 0x1234, the same number the certificate text must show further down in both notations.
  EXPECT_EQ(ssl.GetPeerSerialNo(), 4660);
  const std::string pem = TlsCertPath("named.pem");
  char hash[16];
  std::snprintf(hash, sizeof(hash), "%08x", ssl.GetPeerNameHash());
  // The expected hash and fingerprint come from the openssl command run on the same PEM file, so
  // the test need not be changed when the certificates are generated anew. The hash is padded to
  // eight digits because the tool prints it so.
  EXPECT_EQ(hash, RunCommand("openssl x509 -noout -subject_hash -in '" + pem + "'"));
  const std::string fingerprint =
      RunCommand("openssl x509 -noout -fingerprint -md5 -in '" + pem + "'");
  // The getter returns the 16 raw bytes of the MD5 digest, not text; HexColons turns them into the
  // tool's notation for the comparison below.
  ASSERT_EQ(ssl.GetPeerFingerprint().size(), 16u);
  EXPECT_EQ("md5 Fingerprint=" + HexColons(ssl.GetPeerFingerprint()), fingerprint);

  const std::string info = ssl.GetCertInfo();
  EXPECT_NE(info.find("Serial Number: 4660 (0x1234)\r\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Issuer: CN=Test CA\r\n"), std::string::npos) << info;
  // Walks from LF to LF and demands a CR before each one. The test for i > 0 comes first so that
  // an LF at the very start is reported instead of reading index -1.
  for (size_t i = info.find('\n'); i != std::string::npos; i = info.find('\n', i + 1))
    ASSERT_TRUE(i > 0 && info[i - 1] == '\r') << "bare LF at " << i;

  EXPECT_EQ(ssl.GetSSLVersion(), "TLSv1.3");
  EXPECT_EQ(ssl.GetCipherName(), "TLS_AES_128_GCM_SHA256");
  EXPECT_EQ(ssl.GetCipherBits(), 128);
  EXPECT_EQ(ssl.GetCipherAlgBits(), 128);
  EXPECT_EQ(ssl.GetVerifyCert(), 0);
  EXPECT_EQ(ssl.LibName(), "ssl_openssl");
  ASSERT_FALSE(ssl.LibVersion().empty());
  EXPECT_NE(RunCommand("openssl version").find(ssl.LibVersion()), std::string::npos)
      << ssl.LibVersion();

  // Closing ends TLS; without a connection the getters give their empty values.
  client.Sock.CloseSocket();
  EXPECT_FALSE(ssl.SSLEnabled());
  EXPECT_EQ(ssl.GetPeerSubject(), "");
  EXPECT_EQ(ssl.GetPeerName(), "");
  // The empty values differ by getter. A serial of -1 cannot be confused with the real serial 0 of
  // a self-made certificate, and GetVerifyCert gives 1 because 0 would mean a verified peer.
  EXPECT_EQ(ssl.GetPeerSerialNo(), -1);
  EXPECT_EQ(ssl.GetPeerNameHash(), 0u);
  EXPECT_EQ(ssl.GetPeerFingerprint(), "");
  EXPECT_EQ(ssl.GetCertInfo(), "");
  EXPECT_EQ(ssl.GetCipherName(), "");
  EXPECT_EQ(ssl.GetCipherBits(), 0);
  EXPECT_EQ(ssl.GetSSLVersion(), "");
  EXPECT_EQ(ssl.GetVerifyCert(), 1);
}

TEST_F(SSLOpenSSLTest, GetPeerSerialNo_BeyondThirtyTwoBits_IsMinusOne) {
  // gen_certs.sh lets openssl draw the good leaf's serial: 20 random bytes.
  TTlsPeer server;
  ASSERT_TRUE(server.Start("localhost")) << server.Error();
  TClient client;
  client.TrustTestCA();
  ASSERT_TRUE(client.Start(server.PortText())) << client.Sock.LastErrorDesc();
  // Twenty random bytes do not fit the integer result, so the getter gives -1, the same value as
  // without a connection. It is not a failure of the library, hence the check that its error is
  // still 0.
  EXPECT_EQ(client.Ssl().GetPeerSerialNo(), -1);
  EXPECT_EQ(client.Sock.SSL().LastError(), 0);
}

// --- data ------------------------------------------------------------------------------------

TEST_F(SSLOpenSSLTest, Lines_BothWays_ThroughTheOrdinaryReaders) {
  TTlsPeer server;
  ASSERT_TRUE(server.Start("localhost")) << server.Error();
  TClient client;
  client.TrustTestCA();
  ASSERT_TRUE(client.Start(server.PortText())) << client.Sock.LastErrorDesc();
  client.Sock.SendString("hello server\r\n");
  EXPECT_EQ(client.Sock.LastError(), 0);
  EXPECT_TRUE(server.WaitForOutput("hello server")) << server.Output();
  // Both lines go out together and end in LF alone. The client splits them because TClient turns
  // on SetConvertLineEnd, and the second read must find what the first one left in the buffer.
  ASSERT_TRUE(server.Send("hello client\nsecond line\n"));
  EXPECT_EQ(client.Sock.RecvString(3000), "hello client");
  EXPECT_EQ(client.Sock.RecvString(3000), "second line");
  EXPECT_EQ(client.Sock.LastError(), 0);
  EXPECT_TRUE(Blocking(client.Sock.Socket()));
}

TEST_F(SSLOpenSSLTest, ReadRightAfterHandshake_ServerSilent_TimesOutWith110) {
  // A TLS 1.3 server usually sends session tickets right after the handshake, so the descriptor
  // can turn readable although no application data is there. The read must treat that as no data
  // and time out, neither hanging nor reporting a closed connection. TLS 1.2 covers the case
  // without such records.
  for (const char* version : {"-tls1_3", "-tls1_2"}) {
    SCOPED_TRACE(version);
    TTlsPeer server;
    ASSERT_TRUE(server.Start("localhost", {version})) << server.Error();
    TClient client(300);
    client.TrustTestCA();
    ASSERT_TRUE(client.Start(server.PortText())) << client.Sock.LastErrorDesc();
    EXPECT_EQ(client.Sock.RecvString(300), "");
    EXPECT_EQ(client.Sock.LastError(), ETIMEDOUT) << client.Sock.LastErrorDesc();
    // The connection is still good.
    ASSERT_TRUE(server.Send("late\n"));
    EXPECT_EQ(client.Sock.RecvString(3000), "late");
  }
}

TEST_F(SSLOpenSSLTest, PluginWaitingData_CountsDecryptedBytesHeldBack) {
  TTlsPeer server;
  // With TLS 1.2 the first bytes after the handshake are the application data itself. Under TLS
  // 1.3 a session ticket could make CanRead return early, and the one-byte read below would find
  // nothing.
  ASSERT_TRUE(server.Start("localhost", {"-tls1_2"})) << server.Error();
  TClient client;
  client.TrustTestCA();
  ASSERT_TRUE(client.Start(server.PortText())) << client.Sock.LastErrorDesc();
  ASSERT_TRUE(server.Send("abcd\n"));
  ASSERT_TRUE(client.Sock.CanRead(3000));
  char byte = 0;
  // Reads through the plug-in directly, past the socket's own line buffer. The record holds five
  // bytes, "abcd" and LF; one is taken, so four stay decrypted inside the library, where a wait on
  // the descriptor alone would not see them.
  EXPECT_EQ(client.Sock.SSL().RecvBuffer(&byte, 1), 1);
  EXPECT_EQ(byte, 'a');
  EXPECT_EQ(client.Sock.SSL().WaitingData(), 4);
  EXPECT_EQ(client.Sock.WaitingData(), 4);
  EXPECT_TRUE(Blocking(client.Sock.Socket()));
}

TEST_F(SSLOpenSSLTest, Megabytes_BothWays_WithOurOwnServer) {
  // 3 << 20 is 3145728 bytes, far more than one TLS record of at most 16 KiB, so both directions
  // need many records. Each byte is the low eight bits of a value derived from its index: index 1
  // gives 7919 >> 5 = 247.
  std::string data(3 << 20, '\0');
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<char>((i * 7919) >> 5);
  std::string echoed;
  TOwnServer server(
      [](TCustomSSL& Ssl) {
        Ssl.SetCertificateFile(TlsCertPath("localhost.pem"));
        Ssl.SetPrivateKeyFile(TlsCertPath("localhost.key"));
      },
      [&](TTCPBlockSocket& Conn) {
        // The server sends first and then reads, while the client reads everything before it
        // sends. This order matters: if both ends sent their megabytes at once with nobody
        // reading, the buffers would fill and both would block.
        Conn.SendString(data);
        echoed = Conn.RecvBufferStr(static_cast<int>(data.size()), 10000);
      });
  TClient client;
  client.TrustTestCA();
  ASSERT_TRUE(client.Start(server.PortText())) << client.Sock.LastErrorDesc();
  const std::string got = client.Sock.RecvBufferStr(static_cast<int>(data.size()), 10000);
  EXPECT_EQ(client.Sock.LastError(), 0) << client.Sock.LastErrorDesc();
  // Compared with == inside EXPECT_TRUE so that a mismatch prints the size received and not
  // megabytes of binary data.
  EXPECT_TRUE(got == data) << "received " << got.size() << " bytes";
  client.Sock.SendString(data);
  EXPECT_EQ(client.Sock.LastError(), 0) << client.Sock.LastErrorDesc();
  // The server's thread writes the string that is compared next, so it must have ended before that
  // string is read.
  server.Join();
  EXPECT_TRUE(echoed == data) << "server received " << echoed.size() << " bytes";
}

// --- closing -------------------------------------------------------------------------------

TEST_F(SSLOpenSSLTest, PeerClosure_ReadGivesNoDataThenTheWaitReports104) {
  TOwnServer server(
      [](TCustomSSL& Ssl) {
        Ssl.SetCertificateFile(TlsCertPath("localhost.pem"));
        Ssl.SetPrivateKeyFile(TlsCertPath("localhost.key"));
      },
      [](TTCPBlockSocket& Conn) {
        Conn.SendString("bye\r\n");
        Conn.CloseSocket(); // closure alert, then the TCP close
      });
  TClient client;
  client.TrustTestCA();
  ASSERT_TRUE(client.Start(server.PortText())) << client.Sock.LastErrorDesc();
  EXPECT_EQ(client.Sock.RecvString(3000), "bye");
  // The line sent before the closure must arrive whole; only the next read meets the end of the
  // connection, returning nothing and setting ECONNRESET. A peer's orderly closure thus looks to
  // callers like any other lost connection.
  EXPECT_EQ(client.Sock.RecvString(3000), "");
  EXPECT_EQ(client.Sock.LastError(), ECONNRESET) << client.Sock.LastErrorDesc();
}

TEST_F(SSLOpenSSLTest, SSLDoShutdown_ExchangesClosureAlerts) {
  TTlsPeer server;
  ASSERT_TRUE(server.Start("localhost")) << server.Error();
  TClient client;
  client.TrustTestCA();
  ASSERT_TRUE(client.Start(server.PortText())) << client.Sock.LastErrorDesc();
  client.Sock.SSLDoShutdown();
  EXPECT_EQ(client.Sock.LastError(), 0);
  EXPECT_FALSE(client.Sock.SSL().SSLEnabled());
  EXPECT_NE(client.Sock.Socket(), -1); // the TCP connection stays
  // s_server reads our alert as the end of the connection (and answers with its own).
  EXPECT_TRUE(server.WaitForOutput("DONE")) << server.Output();
  EXPECT_EQ(server.Output().find("error:"), std::string::npos) << server.Output();
}

TEST_F(SSLOpenSSLTest, BiShutdown_PeerNeverAnswers_EndsWithinConnectionTimeout) {
  // Keeps the server's script alive while the client shuts down, so the client finds neither an
  // answering alert nor a TCP close and can only be released by its own limit of 300 ms.
  std::atomic<bool> done{false};
  TOwnServer server(
      [](TCustomSSL& Ssl) {
        Ssl.SetCertificateFile(TlsCertPath("localhost.pem"));
        Ssl.SetPrivateKeyFile(TlsCertPath("localhost.key"));
      },
      [&](TTCPBlockSocket&) {
        // Reads nothing and sends no alert until the client has given up.
        while (!done)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
      });
  TClient client(300);
  client.TrustTestCA();
  ASSERT_TRUE(client.Start(server.PortText())) << client.Sock.LastErrorDesc();
  client.Sock.SSLDoShutdown();
  // Must follow the shutdown and come before the server goes out of scope: its destructor joins a
  // thread that loops until this flag is set.
  done = true;
  EXPECT_FALSE(client.Sock.SSL().SSLEnabled());
}

TEST_F(SSLOpenSSLTest, WritesAfterPeerWentAway_FailWithoutSignal) {
  // The default action of SIGPIPE ends the process: the library must never let it through.
  std::signal(SIGPIPE, SIG_DFL);
  std::atomic<bool> closed{false};
  TOwnServer server(
      [](TCustomSSL& Ssl) {
        Ssl.SetCertificateFile(TlsCertPath("localhost.pem"));
        Ssl.SetPrivateKeyFile(TlsCertPath("localhost.key"));
      },
      [&](TTCPBlockSocket& Conn) {
        Conn.AbortSocket(); // the TCP close alone, no closure alert
        closed = true;
      });
  TClient client;
  client.TrustTestCA();
  ASSERT_TRUE(client.Start(server.PortText())) << client.Sock.LastErrorDesc();
  // Once the thread has ended, the connection has been aborted for certain, so the writes below go
  // to a peer that is already gone.
  server.Join();
  ASSERT_TRUE(closed);
  // The first write is answered with a reset, the next ones meet a broken pipe.
  const std::string block(16 * 1024, 'x');
  int error = 0;
  // A write into a connection the peer has closed can still succeed, because the kernel accepts
  // the data before the reset comes back. The 5 ms pauses give the reset time to arrive, and the
  // loop stops at the first error or after 20 blocks.
  for (int i = 0; i < 20 && error == 0; ++i) {
    client.Sock.SendString(block);
    error = client.Sock.LastError();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_NE(error, 0);
  client.Sock.CloseSocket(); // the closure alert goes nowhere either
  EXPECT_FALSE(client.Sock.SSL().SSLEnabled());
}

// --- bounded handshake -----------------------------------------------------------------------

TEST_F(SSLOpenSSLTest, Handshake_PeerNeverAnswers_EndsWithinTheBound) {
  TSilentPeer silent;
  ASSERT_NE(silent.Port(), 0);
  // The two rounds cover both meanings of the time-out, as a limit for each wait and as a limit
  // for the whole handshake. With a peer that sends nothing they must end alike. The TCP connect
  // itself succeeds, so the failure belongs to the handshake.
  for (bool total : {false, true}) {
    SCOPED_TRACE(total ? "in total" : "per wait");
    TClient client(300);
    client.TrustTestCA();
    client.Sock.SetInterPacketTimeout(!total);
    client.Sock.Connect("127.0.0.1", silent.PortText());
    ASSERT_EQ(client.Sock.LastError(), 0) << client.Sock.LastErrorDesc();
    client.Sock.SSLDoConnect();
    EXPECT_EQ(client.Sock.LastError(), -2);
    EXPECT_EQ(client.Sock.LastErrorDesc(), "TLS handshake timed out");
    EXPECT_TRUE(Blocking(client.Sock.Socket()));
  }
}

// A peer that doles out its handshake a byte now and then (each wait well within the time-out)
// holds the handshake no longer than the time-out in total once InterPacketTimeout is off.
TEST_F(SSLOpenSSLTest, Handshake_TrickledByThePeer_EndsWithinTheTimeoutInTotal) {
  TScriptServer server([](TScriptConnection& c) {
    // The header of a handshake record of 16 KiB, then its body one byte every 100 ms.
    std::string record("\x16\x03\x03\x40\x00", 5);
    // The length bytes 0x40 0x00 in the header announce 16384 bytes, and as many follow. At one
    // byte every 100 ms the record would take about 27 minutes, so the handshake cannot finish
    // within the test.
    record.append(16384, '\x02');
    c.SendPieces(record, 1, 1, 100);
  });
  TClient client(500);
  client.TrustTestCA();
  // Each gap of 100 ms is well below the time-out of 500 ms, so a limit per wait would start
  // afresh with every byte and not fire. Only the limit in total can end this handshake.
  client.Sock.SetInterPacketTimeout(false);
  client.Sock.Connect("127.0.0.1", server.PortText());
  ASSERT_EQ(client.Sock.LastError(), 0) << client.Sock.LastErrorDesc();
  client.Sock.SSLDoConnect();
  EXPECT_EQ(client.Sock.LastError(), -2);
  EXPECT_EQ(client.Sock.LastErrorDesc(), "TLS handshake timed out");
}

// A record that arrives a byte at a time is waited for by the socket, within the time-out of
// the read that wants it, not by the plug-in.
TEST_F(SSLOpenSSLTest, TrickledRecord_TheReadKeepsItsOwnTimeout) {
  TScriptServer server([](TScriptConnection& c) {
    // Runs TLS on the scripted connection's own descriptor, so that the script can seal a record
    // first and then send its raw bytes at its own pace.
    netloom_test::TScriptTLS tls(c.Fd());
    if (!tls.Accept()) return;
    // About four seconds for one record.
    c.SendPieces(tls.Seal("a line that comes far too slowly\r\n"), 1, 1, 70);
    c.Silent();
  });
  TClient client;
  client.TrustTestCA();
  ASSERT_TRUE(client.Start(server.PortText())) << client.Sock.LastErrorDesc();
  client.Sock.SetInterPacketTimeout(false);
  // The limit of 500 ms holds in total here, so the read gives up in the middle of the record. The
  // part received so far has to be kept: the second read below gets the complete line, which a
  // lost byte would make impossible.
  EXPECT_EQ(client.Sock.RecvString(500), "");
  EXPECT_EQ(client.Sock.LastError(), ETIMEDOUT) << client.Sock.LastErrorDesc();
  // Per wait, the same record is waited for as long as its bytes keep coming.
  client.Sock.SetInterPacketTimeout(true);
  EXPECT_EQ(client.Sock.RecvString(500), "a line that comes far too slowly");
  EXPECT_EQ(client.Sock.LastError(), 0) << client.Sock.LastErrorDesc();
}

TEST_F(SSLOpenSSLTest, Connect_WithoutDescriptor_Fails) {
  TClient client;
  // Connect was not called, so there is no descriptor to run TLS on; the call has to report -2 and
  // leave TLS off.
  client.Sock.SSLDoConnect();
  EXPECT_EQ(client.Sock.LastError(), -2);
  EXPECT_FALSE(client.Sock.SSL().SSLEnabled());
}

// --- own certificates (server side) ---------------------------------------------------------

struct TKeyCase {
  const char* Name;
  TOwnServer::TConfigure Configure;
  bool Ok;
};

TEST_F(SSLOpenSSLTest, SetSslKeys_EveryFormOfOwnCertificateAndKey) {
  const std::string pem = TlsCertPath("localhost.pem");
  const std::string key = TlsCertPath("localhost.key");
  // Every row goes through a real handshake, since the settings themselves return nothing: a wrong
  // password or a missing file shows only when the server tries to accept. PEM and DER files are
  // given through the same setters, so the plug-in has to tell the two forms apart.
  const TKeyCase cases[] = {
      {"PEM certificate and key files",
       [&](TCustomSSL& s) {
         s.SetCertificateFile(pem);
         s.SetPrivateKeyFile(key);
       },
       true},
      {"chain file",
       [&](TCustomSSL& s) {
         s.SetCertificateFile(TlsCertPath("localhost-chain.pem"));
         s.SetPrivateKeyFile(key);
       },
       true},
      {"DER files",
       [&](TCustomSSL& s) {
         s.SetCertificateFile(TlsCertPath("localhost.der"));
         s.SetPrivateKeyFile(TlsCertPath("localhost.key.der"));
       },
       true},
      {"DER data",
       [&](TCustomSSL& s) {
         // The same DER bytes as in the row before, handed over as data instead of a file name.
         s.SetCertificate(ReadFile(TlsCertPath("localhost.der")));
         s.SetPrivateKey(ReadFile(TlsCertPath("localhost.key.der")));
       },
       true},
      {"encrypted key with its password",
       [&](TCustomSSL& s) {
         s.SetCertificateFile(pem);
         s.SetPrivateKeyFile(TlsCertPath("localhost-enc.key"));
         s.SetKeyPassword("secret");
       },
       true},
      {"encrypted key, wrong password",
       [&](TCustomSSL& s) {
         s.SetCertificateFile(pem);
         s.SetPrivateKeyFile(TlsCertPath("localhost-enc.key"));
         s.SetKeyPassword("wrong");
       },
       false},
      {"PKCS#12 file",
       [&](TCustomSSL& s) {
         s.SetPFXfile(TlsCertPath("localhost.p12"));
         s.SetKeyPassword("secret");
       },
       true},
      {"PKCS#12 data",
       [&](TCustomSSL& s) {
         s.SetPFX(ReadFile(TlsCertPath("localhost.p12")));
         s.SetKeyPassword("secret");
       },
       true},
      {"PKCS#12, wrong password",
       [&](TCustomSSL& s) {
         s.SetPFXfile(TlsCertPath("localhost.p12"));
         s.SetKeyPassword("wrong");
       },
       false},
      {"PKCS#12 file missing", [&](TCustomSSL& s) { s.SetPFXfile(TlsCertPath("absent.p12")); },
       false},
      {"certificate file missing",
       [&](TCustomSSL& s) {
         // Must fail rather than fall back to a self-signed certificate, which is what a server
         // gets when no certificate is set at all (see
         // Accept_WithoutOwnCertificate_MakesASelfSignedOne).
         s.SetCertificateFile(TlsCertPath("absent.pem"));
         s.SetPrivateKeyFile(key);
       },
       false},
  };
  for (const TKeyCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TOwnServer server(c.Configure);
    TClient client;
    client.TrustTestCA();
    const bool ok = client.Start(server.PortText());
    // Joined before Accepted and Error are read; without it the client could be done while the
    // server's thread is still storing its result.
    server.Join();
    EXPECT_EQ(server.Accepted(), c.Ok) << server.Error();
    EXPECT_EQ(ok, c.Ok) << client.Sock.LastErrorDesc();
    if (c.Ok) {
      // The issuer shows that the configured certificate was presented: a certificate made on the
      // spot would name itself as issuer and not the test CA.
      EXPECT_EQ(client.Ssl().GetPeerName(), "localhost");
      EXPECT_EQ(client.Ssl().GetPeerIssuer(), "/CN=Test CA");
    } else {
      EXPECT_FALSE(server.Error().empty());
    }
  }
}

TEST_F(SSLOpenSSLTest, Accept_WithoutOwnCertificate_MakesASelfSignedOne) {
  // A null pointer gives an empty std::function, which the server's thread skips, so its plug-in
  // enters the handshake without any certificate or key set.
  TOwnServer server(nullptr);
  TClient client;
  // No CA has signed a certificate made on the spot, so a verifying client would refuse it before
  // the getters below could be tried.
  client.Sock.SSL().SetVerifyCert(false);
  ASSERT_TRUE(client.Start(server.PortText())) << client.Sock.LastErrorDesc();
  server.Join();
  EXPECT_TRUE(server.Accepted()) << server.Error();
  TSSLOpenSSL& ssl = client.Ssl();
  EXPECT_EQ(ssl.GetPeerSubject(), "/C=CZ/CN=127.0.0.1");
  EXPECT_EQ(ssl.GetPeerIssuer(), "/C=CZ/CN=127.0.0.1");
  EXPECT_EQ(ssl.GetPeerSerialNo(), 0);
  const std::string info = ssl.GetCertInfo();
  EXPECT_NE(info.find("Signature Algorithm: sha1WithRSAEncryption"), std::string::npos) << info;
  EXPECT_NE(info.find("Public-Key: (2048 bit)"), std::string::npos) << info;
}

// Returns 0 when there is no equals sign or the date does not parse, so a failed openssl command
// makes the range checks fail instead of passing by chance. timegm reads the fields as UTC, in
// line with the GMT at the end of the text; mktime would shift the result by the local time zone.
time_t ParseCertTime(const std::string& Text) {
  // "notBefore=Mar  1 12:00:00 2026 GMT"
  tm value{};
  const size_t eq = Text.find('=');
  if (eq == std::string::npos || !strptime(Text.c_str() + eq + 1, "%b %d %H:%M:%S %Y", &value))
    return 0;
  return timegm(&value);
}

TEST_F(SSLOpenSSLTest, CreateSelfSignedCert_DerCertificateAndKey) {
  TTCPBlockSocket sock;
  TSSLOpenSSL& ssl = dynamic_cast<TSSLOpenSSL&>(sock.SSL());
  // Asked before and after the creation: the answer must change from true to false, because the
  // new certificate and key are stored in the plug-in itself and count as its own from then on.
  EXPECT_TRUE(ssl.NeedSigningCertificate());
  const time_t before = time(nullptr);
  ASSERT_TRUE(ssl.CreateSelfSignedCert("example.test"));
  EXPECT_FALSE(ssl.NeedSigningCertificate());
  ASSERT_FALSE(ssl.Certificate().empty());
  ASSERT_FALSE(ssl.PrivateKey().empty());

  // Written to a folder of this test's own: the certificate folder is shared by the build.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("netloom-selfsigned-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string certFile = (dir / "created.der").string();
  const std::string keyFile = (dir / "created.key.der").string();
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file, so the openssl commands below read it complete.
  std::ofstream(certFile, std::ios::binary) << ssl.Certificate();
  std::ofstream(keyFile, std::ios::binary) << ssl.PrivateKey();
  const std::string x509 = "openssl x509 -inform DER -in '" + certFile + "' -noout ";
  EXPECT_EQ(RunCommand(x509 + "-subject -nameopt compat"), "subject=/C=CZ/CN=example.test");
  EXPECT_EQ(RunCommand(x509 + "-issuer -nameopt compat"), "issuer=/C=CZ/CN=example.test");
  EXPECT_EQ(RunCommand(x509 + "-serial"), "serial=00");
  const std::string text = RunCommand(x509 + "-text");
  EXPECT_NE(text.find("Version: 3 (0x2)"), std::string::npos) << text;
  EXPECT_NE(text.find("Signature Algorithm: sha1WithRSAEncryption"), std::string::npos);
  EXPECT_NE(text.find("Public-Key: (2048 bit)"), std::string::npos);
  EXPECT_NE(text.find("Exponent: 65537"), std::string::npos);
  const time_t notBefore = ParseCertTime(RunCommand(x509 + "-startdate"));
  const time_t notAfter = ParseCertTime(RunCommand(x509 + "-enddate"));
  // 86400 s is one day and 5184000 s is 60 days, so the certificate spans 61 days: from one day
  // before its creation to 60 days after it.
  EXPECT_EQ(notAfter - notBefore, 86400 + 5184000);
  // The start must lie one day before the creation. The creation happened between the time saved
  // in before and now, so the two checks enclose it from both sides, with 5 s to spare for
  // rounding and slow commands.
  EXPECT_GE(notBefore, before - 86400 - 5);
  EXPECT_LE(notBefore, time(nullptr) - 86400 + 5);
  // The key is the certificate's: the same public modulus.
  EXPECT_EQ(RunCommand("openssl rsa -inform DER -in '" + keyFile + "' -noout -modulus 2>/dev/null"),
            RunCommand(x509 + "-modulus"));
  std::filesystem::remove_all(dir);
}

} // namespace
} // namespace netloom
