/*
 * Runs a proxy through proxies.sh as a child process and decides when it is ready. Start makes the
 * temporary directory once and gives StartOnce up to three tries, each asking for a free port.
 * StartOnce polls until the child ends, the time runs out, or the port accepts and /proc shows
 * that the child's own process tree listens there. FPid above 0 marks a running child, and Stop
 * rebuilds the run directory's path from FPort, so FPort must keep its value until then.
 */
#include "proxy_peer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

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

// The inodes of the sockets listening on Port, IPv4 or IPv6 (state 0A in /proc/net/tcp*).
std::vector<unsigned long> ListeningInodes(int Port) {
  // The tables print a port as four upper-case hex digits: 8080 is looked for as ":1F90", which
  // fits the buffer with its terminator.
  char suffix[8];
  std::snprintf(suffix, sizeof suffix, ":%04X", Port);
  std::vector<unsigned long> inodes;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line); // the column titles
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
      unsigned long inode = 0;
      // The two queue sizes are one field joined by a colon, and so are the timer and its expiry,
      // which makes the inode the tenth field.
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode;
      if (state == "0A" && local.size() > 5 && local.ends_with(suffix)) inodes.push_back(inode);
    }
  }
  return inodes;
}

pid_t ParentOf(pid_t Pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(Pid) + "/stat");
  // The command name stands in parentheses and may itself hold spaces or a ')', so the fields are
  // counted from the last one: "7 (a) b) S 3" gives state S and parent 3.
  const size_t end = stat.rfind(')');
  // A process that has ended in the meantime reads as an empty string; the 0 ends the climb in
  // TreeListensOn.
  if (end == std::string::npos) return 0;
  std::istringstream fields(stat.substr(end + 1));
  std::string state;
  pid_t parent = 0;
  fields >> state >> parent;
  return parent;
}

// Whether a process of Root's tree holds a socket listening on Port: another test's server may
// have taken the port that was free a moment before, and would answer in our server's place.
bool TreeListensOn(pid_t Root, int Port) {
  std::vector<std::string> targets;
  for (const unsigned long inode : ListeningInodes(Port))
    targets.push_back("socket:[" + std::to_string(inode) + "]");
  if (targets.empty()) return false;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const pid_t pid = std::atoi(entry.path().filename().c_str());
    if (pid <= 0) continue;
    bool inTree = false;
    // Climbs from the process towards init; the limit of 32 steps ends the climb even if processes
    // come and go during it.
    for (pid_t q = pid, depth = 0; q > 1 && depth < 32; q = ParentOf(q), ++depth) {
      if (q == Root) {
        inTree = true;
        break;
      }
    }
    if (!inTree) continue;
    for (const auto& fd : std::filesystem::directory_iterator(entry.path() / "fd", error)) {
      const std::string link = std::filesystem::read_symlink(fd.path(), error).string();
      if (std::find(targets.begin(), targets.end(), link) != targets.end()) return true;
    }
  }
  return false;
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
    // mkdtemp fills in the X's in place and makes the folder for its owner alone; the chmod below
    // lets the proxies' own users enter it.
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
    // Each failed try leaves FPid at -1, so the next starts afresh; FError keeps the reason of the
    // last one.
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
    // This waitpid has reaped the child, so FPid is cleared at once: Stop must not signal a number
    // the system may give to another process.
    if (::waitpid(FPid, &status, WNOHANG) == FPid) {
      FPid = -1;
      FError = FKind + " exited at start:\n" + ReadFile(log);
      return false;
    }
    if (Accepts(FPort) && TreeListensOn(FPid, FPort)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  FError =
      FKind + " did not listen within 15 s (or another process holds its port):\n" + ReadFile(log);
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
