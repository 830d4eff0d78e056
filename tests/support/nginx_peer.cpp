/*
 * Runs one nginx as a child process of the test and follows it by its pid. Start checks the
 * certificates and the user id, makes the directory and calls StartOnce up to four times; each try
 * draws new ports, has the script write the configuration, spawns nginx and polls until both ports
 * accept. A positive FPid stands for a child not yet reaped, and Start, Stop and the destructor go
 * by it.
 */
#include "tests/support/nginx_peer.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace netloom_test {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

} // namespace

TNginxPeer::TNginxPeer(const TTestCerts& Certs) : FCerts(Certs) {}

TNginxPeer::~TNginxPeer() {
  Stop();
  if (!FDir.empty()) {
    // The error_code overload reports a file system error instead of throwing, which in a
    // destructor would end the test process.
    std::error_code error;
    fs::remove_all(FDir, error);
  }
}

bool TNginxPeer::Start() {
  if (FPid > 0) return true;
  if (!FCerts.Ok()) {
    FError = FCerts.Error();
    return false;
  }
  if (::geteuid() != 0) {
    FError = "nginx needs root to run its workers as nobody";
    return false;
  }
  std::string pattern = "/tmp/netloom-nginx-XXXXXX";
  if (!::mkdtemp(pattern.data())) {
    FError = "cannot make a temporary directory";
    return false;
  }
  FDir = pattern;
  // A port found free can be taken by someone else before nginx binds it: try again.
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (StartOnce()) return true;
  }
  return false;
}

bool TNginxPeer::StartOnce() {
  FPlainPort = FreePort();
  // One nginx listens on both ports, so the second is drawn again until it differs.
  do {
    FTLSPort = FreePort();
  } while (FTLSPort == FPlainPort);
  const std::string log = FDir + "/start.log";
  if (!Run({"bash", PeersDir() + "/nginx.sh", "config", FDir, std::to_string(FPlainPort),
            std::to_string(FTLSPort), FCerts.Dir()},
           log)) {
    FError = "nginx.sh config failed:\n" + ReadFile(log);
    return false;
  }
  // In the foreground as a child: Spawn has the server follow a crashed test process.
  FPid = Spawn({"nginx", "-p", FDir, "-c", FDir + "/nginx.conf", "-e", FDir + "/error.log", "-g",
                "daemon off;"},
               log);
  if (FPid < 0) {
    FError = std::string("fork: ") + std::strerror(errno);
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // WNOHANG gives 0 while nginx runs and its pid once it has ended. That call reaps the child,
    // so FPid is cleared lest Stop signal a pid the system may have reused.
    if (::waitpid(FPid, &status, WNOHANG) == FPid) {
      FPid = -1;
      FError = "nginx exited at start:\n" + ReadFile(log) + ReadFile(FDir + "/error.log");
      return false;
    }
    if (Accepts(FPlainPort) && Accepts(FTLSPort)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  FError = "nginx did not listen within 10 s:\n" + ReadFile(FDir + "/error.log");
  Stop();
  return false;
}

void TNginxPeer::Stop() {
  if (FPid <= 0) return;
  // SIGTERM is nginx's fast shutdown.
  StopChild(FPid, 10);
  FPid = -1;
}

std::vector<std::string> TNginxPeer::AccessLog() const {
  std::vector<std::string> lines;
  std::istringstream in(ReadFile(FDir + "/access.log"));
  // A log that cannot be opened reads as empty text and gives no lines.
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

} // namespace netloom_test
