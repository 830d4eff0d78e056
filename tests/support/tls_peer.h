// TLS test peers on loopback: the test certificates (tests/peers/gen_certs.sh, made once per
// build folder before the tests are built), a real `openssl s_server` started and stopped by the
// test with the options it needs, and a listener that accepts TCP and never says a word.
//
//   netloom_test::TTlsPeer server;
//   ASSERT_TRUE(server.Start("localhost", {"-servername", "localhost"})) << server.Error();
//   sock.Connect("127.0.0.1", server.PortText());
//   ...
//   EXPECT_TRUE(server.WaitForOutput("Hostname in TLS extension: \"localhost\""));
//
// s_server prints what it saw (the server name, the cipher, the client's lines, errors) and
// relays lines written to its standard input (Send) to the connected client. With
// "-servername NAME" it also needs a second certificate; Start adds the same one then.
// No test framework is used here.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

// libssl's types, named without its headers.
struct ssl_ctx_st;
struct ssl_st;

namespace netloom_test {

// The directory with the certificates of gen_certs.sh (ca.pem, localhost.pem/.key, wrong.*,
// selfsigned.*, expired.*, named.*, wildcard.*, partial.*, ...) of the build folder, shared by all
// its test processes. Empty when they are missing; TlsCertError() says why.
const std::string& TlsCertDir();
const std::string& TlsCertError();
// TlsCertDir() + "/" + Name.
std::string TlsCertPath(const std::string& Name);

class TTlsPeer {
public:
  TTlsPeer() = default;
  ~TTlsPeer();
  TTlsPeer(const TTlsPeer&) = delete;
  TTlsPeer& operator=(const TTlsPeer&) = delete;

  // Starts `openssl s_server -accept HOST:PORT -cert CERT.pem -key CERT.key OPTIONS...` on a
  // free loopback port and waits until it accepts connections. Cert names a pair of
  // gen_certs.sh ("localhost", "wrong", "selfsigned", "expired", "named", "wildcard",
  // "partial"). Host is
  // "127.0.0.1" or "::1". False with Error() when it does not come up.
  bool Start(const std::string& Cert, const std::vector<std::string>& Options = {},
             const std::string& Host = "127.0.0.1");
  // SIGTERM, then SIGKILL after 5 s. Also done by the destructor.
  void Stop();

  int Port() const { return FPort; }
  std::string PortText() const { return std::to_string(FPort); }
  const std::string& Error() const { return FError; }
  // Everything the server printed so far (standard output and error together).
  std::string Output() const;
  // Waits until Output() contains Text; false after TimeoutMs.
  bool WaitForOutput(const std::string& Text, int TimeoutMs = 5000) const;
  // Writes to the server's standard input; s_server sends each line to the connected client.
  bool Send(const std::string& Bytes);

private:
  bool StartOnce(const std::string& Cert, const std::vector<std::string>& Options,
                 const std::string& Host);

  pid_t FPid = -1;
  int FStdin = -1;
  int FPort = 0;
  std::string FLogFile;
  std::string FError;
};

// Accepts TCP connections (the system does, from its backlog) and never sends or reads a byte:
// a TLS handshake with it waits for an answer that never comes.
class TSilentPeer {
public:
  explicit TSilentPeer(const std::string& Host = "127.0.0.1");
  ~TSilentPeer();
  TSilentPeer(const TSilentPeer&) = delete;
  TSilentPeer& operator=(const TSilentPeer&) = delete;

  int Port() const { return FPort; }
  std::string PortText() const { return std::to_string(FPort); }

private:
  int FFd = -1;
  int FPort = 0;
};

// The server side of TLS inside a script of TScriptServer (script_server.h): libssl on the
// script's connection with the localhost certificate of the test CA. Reads give up after 5 s, so
// that a confused client cannot hang a test. Links libssl; the tests that use it link it too.
class TScriptTLS {
public:
  explicit TScriptTLS(int Fd);
  ~TScriptTLS();
  TScriptTLS(const TScriptTLS&) = delete;
  TScriptTLS& operator=(const TScriptTLS&) = delete;

  bool Accept();
  bool Send(std::string_view Bytes);
  // One line without its CR LF (or LF).
  bool ReadLine(std::string& Line);
  // The TLS records that carry Bytes, made but not sent: the script sends them as it pleases
  // (one byte at a time, say).
  std::string Seal(std::string_view Bytes);

private:
  ::ssl_ctx_st* FCtx = nullptr;
  ::ssl_st* FSsl = nullptr;
};

} // namespace netloom_test
