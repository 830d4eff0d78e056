// The mail receiver's receive run on the ports it is given: an empty port text means the POP3
// port 110, a typed one is taken as typed, and on either the run speaks TLS from the first byte
// (implicit TLS), never STLS.
//
// Ports 110 and 995 are privileged and may be in use on the host, so the test runs itself again
// in a network namespace of its own (root only; elsewhere it is skipped). There a relay of the
// test's own listens on 127.0.0.1:110 and :995, notes the first bytes of every connection, and
// passes the bytes on to the implicit-TLS port of a real Dovecot. The run verifies the server
// against the test CA, given as the system store through SSL_CERT_FILE.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "apps/tovrel/receive_run.h"
#include "net/socket/openssl/ssl_openssl.h"
#include "tests/support/dovecot_peer.h"
#include "tests/support/tcp_relay.h"
#include "tests/support/test_data.h"

extern char** environ;

namespace tovrel {
namespace {

namespace fs = std::filesystem;
using netloom_test::TDovecotPeer;
using netloom_test::TTestCerts;
using Lines = std::vector<std::string>;

// Set in the environment of the copy of the test that runs in the private network namespace.
constexpr const char* kInsideVariable = "NETLOOM_RECEIVE_RUN_PORTS_INSIDE";

std::string SystemError(const std::string& What) {
  return What + ": " + std::strerror(errno);
}

// A fresh network namespace has only the loopback interface, and that one down.
std::string BringLoopbackUp() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return SystemError("socket");
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  std::string error;
  if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
    error = SystemError("SIOCGIFFLAGS lo");
  } else {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0) error = SystemError("SIOCSIFFLAGS lo");
  }
  ::close(fd);
  return error;
}

// What a client's first bytes are: a TLS handshake record (type 22, version 3.x) whose first
// message is a ClientHello (type 1), or else the bytes themselves, or nothing.
std::string FirstBytesKind(const std::string& Bytes) {
  if (Bytes.size() >= 6 && Bytes[0] == '\x16' && Bytes[1] == '\x03' && Bytes[5] == '\x01')
    return "TLS ClientHello";
  return Bytes.empty() ? "nothing" : "not TLS: " + netloom_test::ToHex(Bytes);
}

// The part that runs in the private network namespace.
void RunOnPorts110And995() {
  ASSERT_EQ(BringLoopbackUp(), "");
  static netloom::TSSLOpenSSLUnit openssl;
  ASSERT_TRUE(openssl.Loaded()) << "the OpenSSL libraries did not load";
  TTestCerts certs;
  ASSERT_TRUE(certs.Ok()) << certs.Error();
  // The run keeps the system's trust store; the test CA is that store here.
  ::setenv("SSL_CERT_FILE", certs.CAFile().c_str(), 1);
  TDovecotPeer server(certs);
  ASSERT_TRUE(server.Start()) << server.Error();
  netloom_test::TTcpRelay relay({110, 995}, server.TLSPort());
  ASSERT_EQ(relay.Error(), "");
  char pattern[] = "/tmp/tovrel-ports-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path root = pattern;
  const std::unique_ptr<const fs::path, void (*)(const fs::path*)> removeRoot(
      &root, [](const fs::path* Root) { fs::remove_all(*Root); });

  const struct {
    std::string PortText;
    int Port;
  } cases[] = {{"", 110}, {"995", 995}};
  for (const auto& item : cases) {
    SCOPED_TRACE("port text \"" + item.PortText + "\"");
    const std::string subject = "over port " + std::to_string(item.Port);
    ASSERT_TRUE(server.SetMailbox(
        "alice", {"From: Sender <sender@example.test>\r\nTo: alice@example.test\r\nSubject: " +
                  subject + "\r\n\r\ntext\r\n"}))
        << server.Error();
    ui::TStringLines memo;
    TReceiveRun run(memo, (root / "temp").string());
    run.SetTest(true);
    run.SetOnClientCreated([](netloom::TPOP3Send& Client) { Client.SetTimeout(20000); });
    run.GetEmail("localhost", "alice", "secret", item.PortText);
    // The run has closed its connection; the relay ends it towards the server as well.
    relay.WaitIdle(20000);

    const netloom::TStringList& list = memo.List();
    EXPECT_EQ(Lines(list.begin(), list.end()),
              (Lines{"Try to login localhost alice " + item.PortText, "Login OK !", "1 message",
                     "get 1 message", "Sender <sender@example.test>", subject, "text", "",
                     "delete message", "logout"}));
    Lines connections;
    for (const auto& [port, first] : relay.TakeConnections())
      connections.push_back(std::to_string(port) + ": " + FirstBytesKind(first));
    EXPECT_EQ(connections, (Lines{std::to_string(item.Port) + ": TLS ClientHello"}));
    EXPECT_TRUE(server.MailboxFiles("alice").empty());
  }
}

// Runs this test again, as a new program in a network namespace of its own, with the output in
// LogFile. Returns the exit status, or -1 with the errno of a failed unshare or exec in Error.
int RunInOwnNetwork(const std::string& LogFile, int& Error) {
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter =
      std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  // The inner run writes no report of its own over the outer one's.
  std::vector<std::string> variables = {std::string(kInsideVariable) + "=1"};
  for (char** item = environ; *item != nullptr; ++item)
    if (!std::string(*item).starts_with("GTEST_OUTPUT=")) variables.emplace_back(*item);
  std::vector<char*> env;
  for (std::string& variable : variables)
    env.push_back(variable.data());
  env.push_back(nullptr);
  std::string arg0 = self;
  std::string arg1 = filter;
  char* argv[] = {arg0.data(), arg1.data(), nullptr};

  const int log = ::open(LogFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int report[2];
  if (log < 0 || ::pipe2(report, O_CLOEXEC) != 0) {
    Error = errno;
    return -1;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(log, 1);
    ::dup2(log, 2);
    if (::unshare(CLONE_NEWNET) == 0) ::execve(self.c_str(), argv, env.data());
    const int code = errno;
    (void)!::write(report[1], &code, sizeof code);
    ::_exit(127);
  }
  ::close(log);
  ::close(report[1]);
  Error = 0;
  // Nothing arrives when the exec succeeded: the pipe closed with it.
  const bool failed = pid > 0 && ::read(report[0], &Error, sizeof Error) == sizeof Error;
  ::close(report[0]);
  if (pid < 0) {
    Error = errno;
    return -1;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (failed) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(ReceiveRunPorts, EmptyPortTextIs110TypedOneIsTakenBothTlsFromTheFirstByte) {
  if (std::getenv(kInsideVariable) != nullptr) {
    RunOnPorts110And995();
    return;
  }
  char pattern[] = "/tmp/tovrel-ports-log-XXXXXX";
  const int fd = ::mkstemp(pattern);
  ASSERT_GE(fd, 0);
  ::close(fd);
  int error = 0;
  const int status = RunInOwnNetwork(pattern, error);
  std::string output;
  {
    std::ifstream in(pattern, std::ios::binary);
    output.assign(std::istreambuf_iterator<char>(in), {});
  }
  ::unlink(pattern);
  if (status < 0 && error == EPERM)
    GTEST_SKIP() << "no private network namespace here (unshare: " << std::strerror(error)
                 << "); ports 110 and 995 need one, and it needs root";
  ASSERT_GE(status, 0) << "cannot run in a network namespace of its own: " << std::strerror(error);
  ASSERT_EQ(status, 0) << output;
  // The inner run passed this one test, not none and not a skip.
  EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
}

} // namespace
} // namespace tovrel
