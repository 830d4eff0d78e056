// The notification poster as a whole program, as a user runs it. Its endpoint is a constant
// public https name, so the test runs itself again inside mount and network namespaces of its
// own (root only; elsewhere it is skipped): there the name resolves to 127.0.0.1 through a private
// hosts file, a TLS server of the test's own with a test-CA certificate for the name listens on
// port 443 and records the request, and nothing can leave, as the namespace has only loopback.
// Xvfb runs inside too; the token is typed and the button clicked through it (xdotool), and the
// window with the reply in the status memo is kept as a screenshot (test-artifacts/).
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <net/if.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/program_session.h"
#include "tests/support/recorded_request.h"
#include "tests/support/stalling_server.h"
#include "tests/support/tls_peer.h"
#include "tests/support/xvfb_display.h"

namespace kelmish {
namespace {

namespace fs = std::filesystem;
using netloom_test::Xdotool;

// Set in the environment of the copy of the test that runs inside the namespaces.
constexpr const char* kInsideVariable = "NETLOOM_KELMISH_PROGRAM_INSIDE";

std::string ReadFile(const fs::path& Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One HTTPS exchange on 127.0.0.1:443 with the certificate for the service's name: the request
// head and body are recorded, Reply is sent back.
class TServiceOnLoopback {
public:
  explicit TServiceOnLoopback(std::string Reply) : FReply(std::move(Reply)) {
    FCtx = SSL_CTX_new(TLS_server_method());
    if (FCtx == nullptr ||
        SSL_CTX_use_certificate_chain_file(FCtx, netloom_test::TlsCertPath("notify.pem").c_str()) !=
            1 ||
        SSL_CTX_use_PrivateKey_file(FCtx, netloom_test::TlsCertPath("notify.key").c_str(),
                                    SSL_FILETYPE_PEM) != 1) {
      FError = "the certificate for the service's name cannot be loaded";
      return;
    }
    FListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(443);
    if (FListener < 0 ||
        ::bind(FListener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(FListener, 4) != 0) {
      FError = "cannot listen on 127.0.0.1:443";
      return;
    }
    FThread = std::thread([this] { Serve(); });
  }
  ~TServiceOnLoopback() {
    if (FListener >= 0) ::shutdown(FListener, SHUT_RDWR);
    if (FThread.joinable()) FThread.join();
    if (FListener >= 0) ::close(FListener);
    SSL_CTX_free(FCtx);
  }
  const std::string& Error() const { return FError; }
  // The request, once it has arrived whole (empty after TimeoutMs).
  std::string Request(int TimeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard lock(FMutex);
        if (FDone) return FRequest;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "";
  }

private:
  void Serve() {
    const int fd = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    SSL* ssl = SSL_new(FCtx);
    SSL_set_fd(ssl, fd);
    std::string bytes;
    if (SSL_accept(ssl) == 1) {
      // The body ends with the closing delimiter's line.
      char buffer[4096];
      while (!bytes.ends_with("--\r\n")) {
        const int n = SSL_read(ssl, buffer, sizeof buffer);
        if (n <= 0) break;
        bytes.append(buffer, static_cast<size_t>(n));
      }
      SSL_write(ssl, FReply.data(), static_cast<int>(FReply.size()));
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    ::close(fd);
    std::lock_guard lock(FMutex);
    FRequest = bytes;
    FDone = true;
  }

  std::string FReply;
  SSL_CTX* FCtx = nullptr;
  int FListener = -1;
  std::string FError;
  std::thread FThread;
  std::mutex FMutex;
  std::string FRequest;
  bool FDone = false;
};

// A fresh network namespace has only the loopback interface, and that one down. It is brought
// up with a second address beside 127.0.0.1, so that getaddrinfo with AI_ADDRCONFIG sees an IPv4
// address it counts and resolves names at all.
std::string SetUpLoopback() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string("socket: ") + std::strerror(errno);
  std::string error;
  ifreq flags{};
  std::strncpy(flags.ifr_name, "lo", IFNAMSIZ - 1);
  ifreq address{};
  std::strncpy(address.ifr_name, "lo:1", IFNAMSIZ - 1);
  sockaddr_in second{};
  second.sin_family = AF_INET;
  second.sin_addr.s_addr = htonl(0x7F000002); // 127.0.0.2
  std::memcpy(&address.ifr_addr, &second, sizeof second);
  ifreq mask = address;
  second.sin_addr.s_addr = htonl(0xFF000000); // /8
  std::memcpy(&mask.ifr_netmask, &second, sizeof second);
  if (::ioctl(fd, SIOCGIFFLAGS, &flags) != 0) {
    error = "SIOCGIFFLAGS lo";
  } else {
    flags.ifr_flags = static_cast<short>(flags.ifr_flags | IFF_UP);
    if (::ioctl(fd, SIOCSIFFLAGS, &flags) != 0)
      error = "SIOCSIFFLAGS lo";
    else if (::ioctl(fd, SIOCSIFADDR, &address) != 0)
      error = "SIOCSIFADDR lo:1";
    else if (::ioctl(fd, SIOCSIFNETMASK, &mask) != 0)
      error = "SIOCSIFNETMASK lo:1";
  }
  if (!error.empty()) error += std::string(": ") + std::strerror(errno);
  ::close(fd);
  return error;
}

// Inside the namespaces: loopback set up; the service's name in a private hosts file, and a
// resolver file that points at loopback, so that any other name fails at once.
std::string PrepareNamespace(const fs::path& Folder) {
  if (std::string error = SetUpLoopback(); !error.empty()) return error;
  std::ofstream(Folder / "hosts") << "127.0.0.1 localhost\n127.0.0.1 notify-api.line.me\n";
  std::ofstream(Folder / "resolv.conf") << "nameserver 127.0.0.1\n";
  if (::mount((Folder / "hosts").c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0 ||
      ::mount((Folder / "resolv.conf").c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
    return "cannot bind-mount the private hosts and resolver files";
  return "";
}

void RunInside() {
  ASSERT_EQ(netloom_test::TlsCertError(), "");
  char pattern[] = "/tmp/kelmish-program-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path folder = pattern;
  struct TRemove {
    fs::path Folder;
    ~TRemove() { fs::remove_all(Folder); }
  } remove{folder};
  ASSERT_EQ(PrepareNamespace(folder), "");

  const std::string reply_body = "{\"status\":200,\n\"message\":\"ok\"}";
  TServiceOnLoopback service("HTTP/1.1 200 OK\r\nContent-Length: " +
                             std::to_string(reply_body.size()) + "\r\n\r\n" + reply_body);
  ASSERT_EQ(service.Error(), "");

  ::setenv("SSL_CERT_FILE", netloom_test::TlsCertPath("ca.pem").c_str(), 1);
  netloom_test::TProgramOnXvfb program(NETLOOM_KELMISH_PROGRAM, NETLOOM_TEST_ARTIFACTS_DIR,
                                       "kelmish_program_test");
  ASSERT_TRUE(program.Start()) << program.Error();
  const std::string& window = program.Window();

  // The window opens in the token field; the message is left at its initial text.
  ASSERT_TRUE(Xdotool({"mousemove", "0", "0", "windowfocus", "--sync", window}));
  ASSERT_TRUE(Xdotool({"type", "--delay", "20", "  tok-123  "}));
  // The post button: 75 x 25 pixels at 232, 8 of the window (a 96-dpi screen).
  ASSERT_TRUE(Xdotool({"mousemove", "--window", window, "269", "20", "click", "1"}));

  const std::string request = service.Request(60000);
  const std::string key = "boundary=";
  const size_t at = request.find(key);
  ASSERT_NE(at, std::string::npos) << request << program.Log();
  const std::string boundary = request.substr(at + key.size(), 25);
  const std::string body = "--" + boundary +
                           "\r\nContent-Disposition: form-data; name= \"message\"\r\n"
                           "Content-Type: text/plain\r\n\r\n"
                           "(LINE投稿メッセージを入力)\r\n--" +
                           boundary + "--\r\n";
  EXPECT_EQ(request, "POST /api/notify HTTP/1.0\r\nHost: notify-api.line.me\r\n"
                     "Keep-Alive: 300\r\nConnection: keep-alive\r\n"
                     "User-Agent: Mozilla/4.0 (compatible; Netloom)\r\n"
                     "Content-Type: multipart/form-data; boundary=" +
                         boundary + "\r\nContent-Length: " + std::to_string(body.size()) +
                         "\r\nAuthorization: Bearer tok-123\r\n\r\n" + body);

  // What the user saw, the reply below the status line, kept for a look.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(fs::exists(program.Screenshot()));

  ASSERT_TRUE(program.CloseWindow());
  EXPECT_EQ(program.WaitExit(20), 0) << program.Log();
}

TEST(KelmishProgram, PostsToTheServicesNameServedOnLoopbackInNamespacesOfItsOwn) {
  if (std::getenv(kInsideVariable) != nullptr) {
    RunInside();
    return;
  }
  if (::geteuid() != 0) GTEST_SKIP() << "private namespaces need root";
  const fs::path self = fs::read_symlink("/proc/self/exe");
  const fs::path out = fs::path(NETLOOM_TEST_ARTIFACTS_DIR) / "kelmish_program_test.inside";
  fs::create_directories(out.parent_path());
  const std::string command = "unshare --mount --net env " + std::string(kInsideVariable) + "=1 " +
                              self.string() + " --gtest_filter=KelmishProgram.* > " + out.string() +
                              " 2>&1";
  const int status = std::system(command.c_str());
  const std::string output = ReadFile(out);
  if (status != 0 && output.find("[==========]") == std::string::npos)
    GTEST_SKIP() << "no private namespaces here: " << output;
  EXPECT_EQ(status, 0) << output;
  std::printf("%s", output.c_str());
}

// --endpoint points the program at another service that takes the same request: a recording
// server on loopback over plain http, which only loopback is allowed.
TEST(KelmishProgram, PostsToTheEndpointGivenOnItsCommandLine) {
  netloom_test::TRecordedRequest seen;
  auto server = netloom_test::ServeRecording(netloom_test::OkReply("{\"status\":200}"), seen);
  const std::string url = "http://127.0.0.1:" + server->PortText() + "/api/v2/notify";
  netloom_test::TProgramOnXvfb program(NETLOOM_KELMISH_PROGRAM, NETLOOM_TEST_ARTIFACTS_DIR,
                                       "kelmish_program_test.endpoint", {"--endpoint", url});
  ASSERT_TRUE(program.Start()) << program.Error();
  const std::string& window = program.Window();
  ASSERT_TRUE(Xdotool({"mousemove", "0", "0", "windowfocus", "--sync", window}));
  ASSERT_TRUE(Xdotool({"type", "--delay", "20", "tok-456"}));
  // The post button: 75 x 25 pixels at 232, 8 of the window (a 96-dpi screen).
  ASSERT_TRUE(Xdotool({"mousemove", "--window", window, "269", "20", "click", "1"}));
  ASSERT_TRUE(server->WaitIdle(1, 30000)) << program.Log();
  std::string head, body;
  {
    std::lock_guard lock(seen.Mutex);
    head = seen.Head;
    body = seen.Body;
  }
  ASSERT_FALSE(head.empty()) << program.Log();
  const std::string boundary = netloom_test::BoundaryOf(head);
  EXPECT_TRUE(head.starts_with(
      "POST /api/v2/notify HTTP/1.0\r\nHost: 127.0.0.1:" + server->PortText() + "\r\n"))
      << head;
  EXPECT_TRUE(head.ends_with("\r\nAuthorization: Bearer tok-456\r\n\r\n")) << head;
  EXPECT_EQ(body, "--" + boundary +
                      "\r\nContent-Disposition: form-data; name= \"message\"\r\n"
                      "Content-Type: text/plain\r\n\r\n(LINE投稿メッセージを入力)\r\n--" +
                      boundary + "--\r\n");
  ASSERT_TRUE(program.CloseWindow());
  EXPECT_EQ(program.WaitExit(20), 0) << program.Log();
}

// Closing the window while a post waits for a reply that never comes cancels the post and ends
// the program; the server sees the connection end without another byte.
TEST(KelmishProgram, ClosingTheWindowDuringAPostCancelsItAndEndsTheProgram) {
  netloom_test::TStallingServer server(netloom_test::SM_NeverAnswer);
  netloom_test::TProgramOnXvfb program(NETLOOM_KELMISH_PROGRAM, NETLOOM_TEST_ARTIFACTS_DIR,
                                       "kelmish_program_test.waiting",
                                       {"--endpoint", server.URL()});
  ASSERT_TRUE(program.Start()) << program.Error();
  const std::string& window = program.Window();
  ASSERT_TRUE(Xdotool({"mousemove", "0", "0", "windowfocus", "--sync", window}));
  ASSERT_TRUE(Xdotool({"type", "--delay", "20", "tok-789"}));
  ASSERT_TRUE(Xdotool({"mousemove", "--window", window, "269", "20", "click", "1"}));
  ASSERT_TRUE(server.WaitStalled(60000)) << program.Log();
  ASSERT_TRUE(program.CloseWindow());
  EXPECT_EQ(program.WaitExit(20), 0) << program.Log();
  server.Drain();
  ASSERT_TRUE(server.WaitClientGone());
  EXPECT_EQ(server.BytesInAll(), server.BytesAtStall());
}

} // namespace
} // namespace kelmish
