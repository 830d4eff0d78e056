/*
 * Plays the server's side for TLS tests, with certificates from one build folder that is looked up
 * once per process. TTlsPeer runs openssl s_server as a child: Send writes to a pipe that is the
 * child's standard input, and the child's output goes to a log file, which Start and WaitForOutput
 * read again and again to follow its progress. TSilentPeer listens without ever accepting.
 * TScriptTLS adds the server side of TLS to a connected descriptor of the caller's, where Accept
 * has to succeed before data is exchanged.
 */
#include "tests/support/tls_peer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace netloom_test {
namespace {

using namespace std::chrono_literals;

// The certificates of the build folder, made before the tests were built
// (tests/peers/CMakeLists.txt) and shared by every test process.
struct TCertDir {
  // Either Dir or Error is filled, never both; TTlsPeer::Start takes an empty Dir as the sign that
  // the certificates are missing.
  std::string Dir;
  std::string Error;
  TCertDir() {
    const std::string dir = NETLOOM_TEST_CERTS_DIR;
    std::error_code error;
    if (!std::filesystem::is_regular_file(dir + "/ca.pem", error)) {
      Error = "no test certificates in " + dir + " (the build makes them: netloom_test_certs)";
      return;
    }
    Dir = dir;
  }
};

TCertDir& Certs() {
  static TCertDir Instance;
  return Instance;
}

// The address of Host (an IPv4 or IPv6 literal) with port 0; returns its length.
socklen_t HostAddress(const std::string& Host, sockaddr_storage& Address) {
  if (Host.find(':') != std::string::npos) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&Address);
    a->sin6_family = AF_INET6;
    inet_pton(AF_INET6, Host.c_str(), &a->sin6_addr);
    return sizeof(sockaddr_in6);
  }
  auto* a = reinterpret_cast<sockaddr_in*>(&Address);
  a->sin_family = AF_INET;
  inet_pton(AF_INET, Host.c_str(), &a->sin_addr);
  return sizeof(sockaddr_in);
}

int AddressPort(const sockaddr_storage& Address) {
  return ntohs(Address.ss_family == AF_INET6
                   ? reinterpret_cast<const sockaddr_in6*>(&Address)->sin6_port
                   : reinterpret_cast<const sockaddr_in*>(&Address)->sin_port);
}

// A port that was free a moment ago on Host (the server may still lose it to another process;
// Start then tries again).
int FreePort(const std::string& Host) {
  sockaddr_storage address{};
  socklen_t length = HostAddress(Host, address);
  int fd = socket(address.ss_family, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  int port = 0;
  // Binding to port 0 lets the kernel choose a free port, and getsockname reads the choice back
  // into address.
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = AddressPort(address);
  }
  close(fd);
  return port;
}

// True also means that the child has been reaped: its pid may be reused, so the caller must not
// signal it or wait for it again. While the child runs, waitpid returns 0.
bool Exited(pid_t Pid) {
  int status = 0;
  return waitpid(Pid, &status, WNOHANG) == Pid;
}

} // namespace

const std::string& TlsCertDir() {
  return Certs().Dir;
}

const std::string& TlsCertError() {
  return Certs().Error;
}

std::string TlsCertPath(const std::string& Name) {
  return TlsCertDir() + "/" + Name;
}

// --- TTlsPeer ------------------------------------------------------------------------------

TTlsPeer::~TTlsPeer() {
  Stop();
  if (!FLogFile.empty()) std::remove(FLogFile.c_str());
}

bool TTlsPeer::Start(const std::string& Cert, const std::vector<std::string>& Options,
                     const std::string& Host) {
  Stop();
  if (TlsCertDir().empty()) {
    FError = TlsCertError();
    return false;
  }
  // Each attempt picks a new port, so one lost to another process costs only a try. After five
  // failures FError holds the last reason.
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (StartOnce(Cert, Options, Host)) return true;
  }
  return false;
}

bool TTlsPeer::StartOnce(const std::string& Cert, const std::vector<std::string>& Options,
                         const std::string& Host) {
  FPort = FreePort(Host);
  if (FPort == 0) {
    FError = "no free port on " + Host;
    return false;
  }
  if (FLogFile.empty()) {
    char pattern[] = "/tmp/netloom-s_server-XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd < 0) {
      FError = "mkstemp failed";
      return false;
    }
    close(fd);
    FLogFile = pattern;
  }
  // The brackets keep the address's colons apart from the port's: "::1" with port 4433 becomes
  // "[::1]:4433".
  const std::string accept =
      (Host.find(':') != std::string::npos ? "[" + Host + "]" : Host) + ":" + std::to_string(FPort);
  std::vector<std::string> args = {"openssl", "s_server",
                                   "-accept", accept,
                                   "-cert",   TlsCertPath(Cert + ".pem"),
                                   "-key",    TlsCertPath(Cert + ".key")};
  bool serverName = false;
  for (const std::string& option : Options) {
    args.push_back(option);
    if (option == "-servername") serverName = true;
  }
  if (serverName) {
    // s_server checks the client's server name only with a second context to switch to.
    for (const std::string& extra : {std::string("-cert2"), TlsCertPath(Cert + ".pem"),
                                     std::string("-key2"), TlsCertPath(Cert + ".key")})
      args.push_back(extra);
  }

  int input[2];
  if (pipe(input) != 0) {
    FError = "pipe failed";
    return false;
  }
  // If the child inherited the write end, it would hold its own input open and see no end of file
  // when Stop closes FStdin.
  fcntl(input[1], F_SETFD, FD_CLOEXEC);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  posix_spawn_file_actions_addclose(&actions, input[0]);
  // The log's name is kept from one start to the next. Truncating it here keeps an ACCEPT printed
  // by an earlier server from being taken for this one's.
  posix_spawn_file_actions_addopen(&actions, 1, FLogFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  // The actions run in the order they were added: descriptor 1 must already be the log when it is
  // copied to 2.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // The pointers lead into the strings of args, which must stay unchanged until the spawn.
  std::vector<char*> argv;
  for (std::string& arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's copy of the read end closed, a write after the server has ended fails
  // instead of filling the pipe.
  close(input[0]);
  if (spawned != 0) {
    close(input[1]);
    FError = "cannot start openssl s_server";
    return false;
  }
  FPid = pid;
  FStdin = input[1];

  // s_server prints ACCEPT once it listens.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (Output().find("ACCEPT") != std::string::npos) {
      FError.clear();
      return true;
    }
    if (Exited(FPid)) {
      // Exited has already reaped the child, so the pid is cleared before Stop, which then only
      // closes the pipe.
      FPid = -1;
      FError = "s_server ended: " + Output();
      Stop();
      return false;
    }
    std::this_thread::sleep_for(20ms);
  }
  FError = "s_server did not come up: " + Output();
  Stop();
  return false;
}

// Closes the input, asks with SIGTERM, and after 5 s without an exit uses SIGKILL and waits for
// the end. A repeated call does nothing, as both fields are back at -1.
void TTlsPeer::Stop() {
  if (FStdin != -1) {
    close(FStdin);
    FStdin = -1;
  }
  // kill with 0 or -1 would signal a whole group of processes, so only a positive pid may get past
  // here.
  if (FPid <= 0) return;
  kill(FPid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  bool gone = false;
  while (!gone && std::chrono::steady_clock::now() < deadline) {
    gone = Exited(FPid);
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  if (!gone) {
    kill(FPid, SIGKILL);
    int status = 0;
    waitpid(FPid, &status, 0);
  }
  FPid = -1;
}

std::string TTlsPeer::Output() const {
  if (FLogFile.empty()) return {};
  std::ifstream log(FLogFile, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>());
}

bool TTlsPeer::WaitForOutput(const std::string& Text, int TimeoutMs) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  for (;;) {
    // The whole log is searched, so text printed before the call counts too. Looking before
    // checking the clock gives even a timeout of 0 one try.
    if (Output().find(Text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
}

bool TTlsPeer::Send(const std::string& Bytes) {
  if (FStdin == -1) return false;
  // A server that has ended must not take the test down with SIGPIPE; the signal is held back
  // and consumed on this thread only, so the process's own disposition stays as it is (the
  // library's tests check that TLS writes never raise it).
  sigset_t pipeSet, oldMask, pending;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &oldMask);
  size_t done = 0;
  bool ok = true;
  while (done < Bytes.size()) {
    const ssize_t n = write(FStdin, Bytes.data() + done, Bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  sigemptyset(&pending);
  sigpending(&pending);
  // A SIGPIPE raised by the failed write is still pending here and would be delivered once the old
  // mask returns. It is left alone if the caller had the signal blocked already, since it may then
  // be the caller's own.
  if (!ok && sigismember(&pending, SIGPIPE) == 1 && sigismember(&oldMask, SIGPIPE) != 1) {
    const timespec zero{};
    // The zero timeout takes the pending signal without waiting for another.
    sigtimedwait(&pipeSet, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  return ok;
}

// --- TSilentPeer ---------------------------------------------------------------------------

TSilentPeer::TSilentPeer(const std::string& Host) {
  sockaddr_storage address{};
  socklen_t length = HostAddress(Host, address);
  FFd = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (FFd < 0) return;
  // listen alone lets the kernel complete a client's TCP handshake. As nothing accepts the
  // connection, the client is connected and then hears nothing.
  if (bind(FFd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(FFd, 16) != 0 ||
      getsockname(FFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(FFd);
    FFd = -1;
    return;
  }
  FPort = AddressPort(address);
}

TSilentPeer::~TSilentPeer() {
  if (FFd != -1) close(FFd);
}

// --- TLS inside a script -------------------------------------------------------------------------

TScriptTLS::TScriptTLS(int Fd) {
  // Without this limit a silent client would block the handshake or a read for good; after 5 s
  // without data the read fails instead.
  timeval limit{5, 0};
  setsockopt(Fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  FCtx = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate_chain_file(FCtx, TlsCertPath("localhost.pem").c_str());
  SSL_CTX_use_PrivateKey_file(FCtx, TlsCertPath("localhost.key").c_str(), SSL_FILETYPE_PEM);
  FSsl = SSL_new(FCtx);
  // The descriptor stays the caller's: SSL_free does not close it. It must remain open until this
  // object is gone, because the destructor still sends the closing alert on it.
  SSL_set_fd(FSsl, Fd);
}

TScriptTLS::~TScriptTLS() {
  SSL_shutdown(FSsl);
  SSL_free(FSsl);
  SSL_CTX_free(FCtx);
}

bool TScriptTLS::Accept() {
  return SSL_accept(FSsl) == 1;
}

bool TScriptTLS::Send(std::string_view Bytes) {
  // Partial writes are not enabled on this session, so SSL_write reports success only once all the
  // bytes are written.
  return SSL_write(FSsl, Bytes.data(), static_cast<int>(Bytes.size())) ==
         static_cast<int>(Bytes.size());
}

bool TScriptTLS::ReadLine(std::string& Line) {
  Line.clear();
  char c;
  // Reading single bytes leaves whatever follows the newline for the next call. When false is
  // returned, Line holds the unfinished text received so far.
  while (SSL_read(FSsl, &c, 1) == 1) {
    if (c == '\n') {
      if (!Line.empty() && Line.back() == '\r') Line.pop_back();
      return true;
    }
    Line += c;
  }
  return false;
}

std::string TScriptTLS::Seal(std::string_view Bytes) {
  // The records are written into memory instead of onto the connection, then handed out.
  BIO* wire = SSL_get_wbio(FSsl);
  // SSL_set0_wbio releases the BIO it replaces; the extra reference keeps wire alive until it is
  // put back below.
  BIO_up_ref(wire);
  BIO* memory = BIO_new(BIO_s_mem());
  SSL_set0_wbio(FSsl, memory);
  std::string records;
  // Sealing uses up the session's record numbers as a real write does. The records must therefore
  // reach the client whole, in order and before anything sent later, or it will reject them.
  if (SSL_write(FSsl, Bytes.data(), static_cast<int>(Bytes.size())) > 0) {
    char* data = nullptr;
    // data points into the memory BIO, so the records are copied out before that BIO is freed.
    const long length = BIO_get_mem_data(memory, &data);
    if (length > 0) records.assign(data, static_cast<size_t>(length));
  }
  SSL_set0_wbio(FSsl, wire); // frees the memory BIO
  return records;
}

} // namespace netloom_test
