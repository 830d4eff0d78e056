#include "proxy_peer.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "dovecot_peer.h"

namespace netloom_test {
namespace {

using Clock = std::chrono::steady_clock;

std::string ReadFile(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

} // namespace

TProxyPeer::TProxyPeer(std::string Kind, std::string User, std::string Password)
    : FKind(std::move(Kind)), FUser(std::move(User)), FPassword(std::move(Password)) {}

TProxyPeer::~TProxyPeer() {
  Stop();
  if (!FDir.empty()) {
    std::error_code error;
    std::filesystem::remove_all(FDir, error);
  }
}

bool TProxyPeer::Start() {
  if (FPid > 0) return true;
  if (::geteuid() != 0) {
    FError = "the proxies need root to drop to their own users";
    return false;
  }
  if (FDir.empty()) {
    std::string pattern = "/tmp/netloom-" + FKind + "-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
      FError = "cannot make a temporary directory";
      return false;
    }
    ::chmod(pattern.c_str(), 0755);
    FDir = pattern;
  }
  // A port found free can be taken by someone else before the proxy binds it: try again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (StartOnce()) return true;
  }
  return false;
}

bool TProxyPeer::StartOnce() {
  FPort = FreePort();
  const std::string dir = FDir + "/run" + std::to_string(FPort);
  std::vector<std::string> args = {"bash", PeersDir() + "/proxies.sh", "run", FKind,
                                   dir,    std::to_string(FPort)};
  if (!FUser.empty()) {
    args.push_back(FUser);
    args.push_back(FPassword);
  }
  std::filesystem::create_directories(dir);
  const std::string log = FDir + "/stderr" + std::to_string(FPort) + ".log";
  FPid = Spawn(args, log);
  if (FPid < 0) {
    FError = "fork failed";
    return false;
  }
  const auto deadline = Clock::now() + std::chrono::seconds(15);
  while (Clock::now() < deadline) {
    int status = 0;
    if (::waitpid(FPid, &status, WNOHANG) == FPid) {
      FPid = -1;
      FError = FKind + " exited at start:\n" + ReadFile(log);
      return false;
    }
    if (Accepts(FPort)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  FError = FKind + " did not listen within 15 s:\n" + ReadFile(log);
  Stop();
  return false;
}

void TProxyPeer::Stop() {
  if (FPid <= 0) return;
  StopChild(FPid, 5);
  FPid = -1;
  Run({"bash", PeersDir() + "/proxies.sh", "stop", FDir + "/run" + std::to_string(FPort)},
      "/dev/null");
}

} // namespace netloom_test
