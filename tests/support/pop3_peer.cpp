/*
 * Starts and stops the script-configured POP3 servers and reads a mailbox back for comparison.
 * TScriptPop3Peer::Start makes the directory and tries StartOnce up to four times; that runs the
 * "config" command, wraps the subclass's Command() in setpriv, unshare and a shell, and polls
 * until both ports accept. Subclasses supply the script, its extra arguments and the command line
 * through virtual methods. FPid is the outermost process, not the server, which ServerPid finds
 * through the process tree. ServedMessages needs only a started TPop3Peer and passes the messages
 * through a file written by Python.
 */
#include "pop3_peer.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "courier_peer.h"
#include "cyrus_peer.h"
#include "dovecot_peer.h"
#include "gnu_pop3d_peer.h"

namespace netloom_test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Reads the mailbox over implicit TLS, trusting the test CA only and checking the name
// "localhost", in UTF-8 mode where the server offers it, twice (see ServedMessages), with a UIDL
// before the RETRs in each session, and
// writes the second reading to the output file: each message as its length in decimal, a line
// feed, and its bytes.
constexpr const char* kServedScript = R"PY(
import poplib, ssl, sys
ca, port, user, password, out = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
poplib._MAXLINE = 1 << 20  # a message line may be longer than poplib's 2048 bytes
context = ssl.create_default_context(cafile=ca)
def read():
    pop = poplib.POP3_SSL("localhost", port, context=context, timeout=20)
    if "UTF8" in pop.capa():
        pop.utf8()  # RFC 6856, as the receiver asks: messages as stored, not stand-in notices
    pop.user(user)
    pop.pass_(password)
    count = pop.stat()[0]
    pop.uidl()  # GNU pop3d adds the X-UIDL field to the messages once it was asked for
    messages = [b"".join(line + b"\r\n" for line in pop.retr(i)[1]) for i in range(1, count + 1)]
    pop.quit()
    return messages
read()
with open(out, "wb") as f:
    for message in read():
        f.write(b"%d\n" % len(message) + message)
)PY";

// Gives an empty string on failure, which the callers test for. mkdtemp replaces the six X's in
// place, so the pattern ends up as the path.
std::string MakeTempDir(const std::string& Prefix) {
  std::string pattern = "/tmp/" + Prefix + "XXXXXX";
  if (!::mkdtemp(pattern.data())) return {};
  // The servers' own users must pass through.
  ::chmod(pattern.c_str(), 0755);
  return pattern;
}

} // namespace

std::string ReadTextFile(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Reads the kernel's list of pids, separated by spaces, for the children that the process's main
// thread created. A process that is gone has no such file, which gives an empty list.
std::vector<pid_t> ChildrenOf(pid_t Pid) {
  const std::string pid = std::to_string(Pid);
  std::istringstream list(ReadTextFile("/proc/" + pid + "/task/" + pid + "/children"));
  std::vector<pid_t> children;
  for (pid_t child = 0; list >> child;)
    children.push_back(child);
  return children;
}

std::string PeerPackagesDir() {
  return NETLOOM_PEER_PACKAGES_DIR;
}

// An empty mailbox gives an empty list too, but leaves *Error untouched, so a caller that has to
// tell it from a failure passes in an empty string.
std::vector<std::string> ServedMessages(const TPop3Peer& Peer, const std::string& CAFile,
                                        std::string* Error) {
  std::string ignored;
  if (!Error) Error = &ignored;
  const std::string dir = MakeTempDir("netloom-served-");
  if (dir.empty()) {
    *Error = "cannot make a temporary directory";
    return {};
  }
  const std::string out = dir + "/messages";
  const bool ran = Run({"python3", "-c", kServedScript, CAFile, std::to_string(Peer.TLSPort()),
                        Peer.User(), Peer.Password(), out},
                       dir + "/python.log");
  // Both files are read before the directory goes, since the log is needed for the error message.
  const std::string data = ReadTextFile(out);
  const std::string log = ReadTextFile(dir + "/python.log");
  std::error_code ignore;
  fs::remove_all(dir, ignore);
  if (!ran) {
    *Error = "reading the mailbox with poplib failed:\n" + log;
    return {};
  }
  std::vector<std::string> messages;
  size_t at = 0;
  // The length, not a separator, marks where a message ends, so its own line feeds do no harm. For
  // the data "4\nhi\r\n", end is 1 and length 4; the message is the 4 bytes from offset 2, and at
  // becomes 6, the size of the data.
  while (at < data.size()) {
    const size_t end = data.find('\n', at);
    if (end == std::string::npos) break;
    const size_t length = std::strtoul(data.c_str() + at, nullptr, 10);
    if (end + 1 + length > data.size()) break;
    messages.push_back(data.substr(end + 1, length));
    at = end + 1 + length;
  }
  // Both breaks above, for a missing line feed and for a length beyond the data, leave at short of
  // the end. A partial list is dropped rather than returned.
  if (at != data.size()) {
    *Error = "the reading of the mailbox is cut short";
    return {};
  }
  return messages;
}

// Certs must outlive the peers: TScriptPop3Peer, for one, keeps only a reference to it.
std::vector<std::unique_ptr<TPop3Peer>> AllPop3Peers(const TTestCerts& Certs) {
  std::vector<std::unique_ptr<TPop3Peer>> peers;
  peers.push_back(std::make_unique<TDovecotPeer>(Certs));
  peers.push_back(std::make_unique<TGnuPop3dPeer>(Certs));
  peers.push_back(std::make_unique<TCourierPeer>(Certs));
  peers.push_back(std::make_unique<TCyrusPeer>(Certs));
  return peers;
}

// --- the peers besides Dovecot ---------------------------------------------------------------

TScriptPop3Peer::TScriptPop3Peer(const TTestCerts& Certs, std::string MinTLS)
    : FCerts(Certs), FMinTLS(std::move(MinTLS)) {}

TScriptPop3Peer::~TScriptPop3Peer() {
  // The server has to end first, or it could still write into the directory while that is being
  // removed.
  Stop();
  if (!FDir.empty()) {
    std::error_code error;
    fs::remove_all(FDir, error);
  }
}

bool TScriptPop3Peer::Start() {
  if (FPid > 0) return true;
  if (!FCerts.Ok()) {
    FError = FCerts.Error();
    return false;
  }
  if (::geteuid() != 0) {
    FError = Name() + " needs root to run its sessions as other users";
    return false;
  }
  // Stop keeps the directory, so a later Start uses the same path again.
  if (FDir.empty()) {
    std::string prefix = "netloom-" + Name() + "-";
    // "GNU pop3d" gives the prefix "netloom-gnu-pop3d-", without a space in the path. The cast to
    // unsigned char is needed because tolower is undefined for negative values.
    for (char& c : prefix)
      c = c == ' ' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    FDir = MakeTempDir(prefix);
  }
  if (FDir.empty()) {
    FError = "cannot make a temporary directory";
    return false;
  }
  // A port found free can be taken by someone else before the server binds it: try again.
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (StartOnce()) return true;
  }
  return false;
}

bool TScriptPop3Peer::RunScript(const std::string& Command, const std::vector<std::string>& Args,
                                const std::string& Log) const {
  std::vector<std::string> args = {"bash", PeersDir() + "/" + Script(), Command, FDir, "pop"};
  args.insert(args.end(), Args.begin(), Args.end());
  return Run(args, Log);
}

bool TScriptPop3Peer::StartOnce() {
  FPlainPort = FreePort();
  do {
    FTLSPort = FreePort();
  } while (FTLSPort == FPlainPort);
  // The script's output goes to a log in this directory, so it must exist before the script runs.
  fs::create_directories(InstanceDir());
  std::vector<std::string> args = {std::to_string(FPlainPort), std::to_string(FTLSPort),
                                   FCerts.Dir()};
  for (const std::string& arg : ConfigArgs())
    args.push_back(arg);
  // The lowest TLS version comes last, after whatever the subclass adds. With an empty
  // ConfigArgs() the script gets: config DIR pop PLAIN_PORT TLS_PORT CERT_DIR TLSv1.2.
  args.push_back(FMinTLS);
  const std::string configLog = InstanceDir() + "/config.log";
  if (!RunScript("config", args, configLog)) {
    FError = Script() + " config failed: " + ReadTextFile(configLog);
    return false;
  }
  std::vector<std::string> command = {"setpriv", "--pdeathsig", "KILL", "unshare"};
  for (const std::string& option : UnshareOptions())
    command.push_back(option);
  // The namespace's first process is a shell that waits for the server: unshare's --kill-child
  // is a parent-death signal too, which the server would lose with its user ids.
  for (const char* arg : {"bash", "-c", "\"$@\" & wait", "pop3-peer"})
    command.push_back(arg);
  // bash takes "pop3-peer" as $0, so the server's command starts at $1 and "$@" expands to exactly
  // that command.
  for (const std::string& arg : Command())
    command.push_back(arg);
  FPid = Spawn(command, CommandLog());
  if (FPid < 0) {
    FError = std::string("fork: ") + std::strerror(errno);
    return false;
  }
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < deadline) {
    int status = 0;
    // This sees the end of the wrapper, which follows the server's: the shell's wait returns, then
    // unshare ends. The child is reaped here, so FPid must not be used again.
    if (::waitpid(FPid, &status, WNOHANG) == FPid) {
      FPid = -1;
      FError = Name() + " exited at start:\n" + Log();
      return false;
    }
    if (Accepts(FPlainPort) && Accepts(FTLSPort)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  FError = Name() + " did not listen within 10 s:\n" + Log();
  // Clears FPid as well, so the next attempt in Start begins without a child.
  Stop();
  return false;
}

void TScriptPop3Peer::Stop() {
  if (FPid <= 0) return;
  StopChild(FPid, 0);
  FPid = -1;
}

pid_t TScriptPop3Peer::ServerPid() const {
  // unshare -> the shell -> the server
  for (pid_t pid = FPid, depth = 0; pid > 0; ++depth) {
    // setpriv and unshare replace themselves by exec or fork, so FPid is unshare. At depth 0 its
    // first child is the shell; at depth 1 the shell's first child is the server, which is
    // returned. A missing child on the way makes pid -1.
    const std::vector<pid_t> children = ChildrenOf(pid);
    pid = children.empty() ? -1 : children.front();
    if (depth == 1) return pid;
  }
  return -1;
}

} // namespace netloom_test
