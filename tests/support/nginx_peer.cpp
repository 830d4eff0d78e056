#include "tests/support/nginx_peer.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

namespace netloom_test {
namespace {

namespace fs = std::filesystem;

// A port the system considers free right now on 127.0.0.1.
int UnusedLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  ::close(fd);
  return port;
}

std::string ReadFile(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The script's words, each in single quotes for the shell.
std::string ShellCommand(const std::vector<std::string>& Words) {
  std::string command;
  for (const std::string& word : Words) {
    command += " '";
    for (char c : word)
      command += c == '\'' ? std::string("'\\''") : std::string(1, c);
    command += "'";
  }
  return command;
}

} // namespace

TNginxPeer::TNginxPeer(const TTestCerts& Certs) : FCerts(Certs) {}

TNginxPeer::~TNginxPeer() {
  Stop();
  if (!FDir.empty()) {
    std::error_code error;
    fs::remove_all(FDir, error);
  }
}

bool TNginxPeer::Start() {
  if (FRunning) return true;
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
  FPlainPort = UnusedLoopbackPort();
  do {
    FTLSPort = UnusedLoopbackPort();
  } while (FTLSPort == FPlainPort);
  const std::string log = FDir + "/start.log";
  const std::string command =
      "bash" +
      ShellCommand({PeersDir() + "/nginx.sh", "start", FDir, std::to_string(FPlainPort),
                    std::to_string(FTLSPort), FCerts.Dir()}) +
      " >>" + ShellCommand({log}) + " 2>&1";
  if (std::system(command.c_str()) == 0) {
    FRunning = true;
    return true;
  }
  Stop();
  FError = "nginx.sh start failed:\n" + ReadFile(log) + ReadFile(FDir + "/error.log");
  return false;
}

void TNginxPeer::Stop() {
  if (FDir.empty()) return;
  const std::string command =
      "bash" + ShellCommand({PeersDir() + "/nginx.sh", "stop", FDir}) + " >/dev/null 2>&1";
  (void)std::system(command.c_str());
  FRunning = false;
}

std::vector<std::string> TNginxPeer::AccessLog() const {
  std::vector<std::string> lines;
  std::istringstream in(ReadFile(FDir + "/access.log"));
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

} // namespace netloom_test
