#include "dovecot_peer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace netloom_test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string ReadFile(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string MakeTempDir(const char* Prefix) {
  std::string pattern = std::string("/tmp/") + Prefix + "XXXXXX";
  if (!::mkdtemp(pattern.data())) return {};
  // Dovecot's auth and mail processes run as other users and must pass through.
  ::chmod(pattern.c_str(), 0755);
  return pattern;
}

// Hands a tree to the user every Dovecot mail process runs as.
void ChownToNobody(const fs::path& Root) {
  const passwd* user = ::getpwnam("nobody");
  const group* grp = ::getgrnam("nogroup");
  if (!user || !grp) return;
  std::error_code error;
  (void)::chown(Root.c_str(), user->pw_uid, grp->gr_gid);
  for (const auto& entry : fs::recursive_directory_iterator(Root, error))
    (void)::chown(entry.path().c_str(), user->pw_uid, grp->gr_gid);
}

} // namespace

// Runs a program with its standard output and error in LogFile; in the child, SIGTERM follows
// the death of the calling thread, so a crashed test leaves no server behind. Returns the pid.
pid_t Spawn(const std::vector<std::string>& Args, const std::string& LogFile) {
  std::vector<char*> argv;
  for (const std::string& arg : Args)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    int fd = ::open(LogFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::close(fd);
    }
    int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull >= 0) ::dup2(devnull, 0);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

// Runs a program to its end; its output goes to LogFile. True when it exited with 0.
bool Run(const std::vector<std::string>& Args, const std::string& LogFile) {
  pid_t pid = Spawn(Args, LogFile);
  if (pid < 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A port the system considers free right now on 127.0.0.1.
bool DeliverToMaildir(const std::string& Maildir, const std::string& Name, std::string_view Bytes,
                      std::string& Error) {
  const fs::path temp = fs::path(Maildir) / "tmp" / Name;
  {
    std::ofstream out(temp, std::ios::binary);
    out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
    if (!out) {
      Error = "cannot write " + temp.string();
      return false;
    }
  }
  // A message is written in tmp/ and appears by a rename into new/: a reader never sees half.
  std::error_code error;
  fs::rename(temp, fs::path(Maildir) / "new" / Name, error);
  if (error) {
    Error = "cannot move " + temp.string() + ": " + error.message();
    return false;
  }
  return true;
}

int FreePort() {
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

bool Accepts(int Port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(Port));
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

void StopChild(pid_t Pid, int GraceSeconds) {
  ::kill(Pid, SIGTERM);
  const auto deadline = Clock::now() + std::chrono::seconds(GraceSeconds);
  int status = 0;
  while (::waitpid(Pid, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      ::kill(Pid, SIGKILL);
      ::waitpid(Pid, &status, 0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string PeersDir() {
  return NETLOOM_PEERS_DIR;
}

// --- certificates ----------------------------------------------------------------------------

TTestCerts::TTestCerts() : FDir(NETLOOM_TEST_CERTS_DIR) {
  std::error_code error;
  if (!fs::is_regular_file(CAFile(), error) || !fs::is_regular_file(FDir + "/localhost.pem", error))
    FError = "no test certificates in " + FDir + " (the build makes them: netloom_test_certs)";
}

// --- the server ------------------------------------------------------------------------------

TDovecotPeer::TDovecotPeer(const TTestCerts& Certs, std::string MinTLS)
    : FCerts(Certs), FMinTLS(std::move(MinTLS)) {}

TDovecotPeer::~TDovecotPeer() {
  Stop();
  if (!FDir.empty()) {
    std::error_code error;
    fs::remove_all(FDir, error);
  }
}

bool TDovecotPeer::Start() {
  if (FPid > 0) return true;
  if (!FCerts.Ok()) {
    FError = FCerts.Error();
    return false;
  }
  if (::geteuid() != 0) {
    FError = "Dovecot needs root to run its login, auth and mail processes as other users";
    return false;
  }
  if (FDir.empty()) FDir = MakeTempDir("netloom-dovecot-");
  if (FDir.empty()) {
    FError = "cannot make a temporary directory";
    return false;
  }
  // A port found free can be taken by someone else before Dovecot binds it: try again.
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (StartOnce()) return true;
  }
  return false;
}

bool TDovecotPeer::StartOnce() {
  FPlainPort = FreePort();
  do {
    FTLSPort = FreePort();
  } while (FTLSPort == FPlainPort);
  const std::string instance = FDir + "/pop";
  fs::create_directories(instance);
  if (!Run({"bash", PeersDir() + "/dovecot.sh", "config", FDir, "pop", std::to_string(FPlainPort),
            std::to_string(FTLSPort), FCerts.Dir(), FMinTLS},
           instance + "/config.log")) {
    FError = "dovecot.sh config failed: " + ReadFile(instance + "/config.log");
    return false;
  }
  FPid = Spawn({"dovecot", "-F", "-c", instance + "/dovecot.conf"}, instance + "/stderr.log");
  if (FPid < 0) {
    FError = std::string("fork: ") + std::strerror(errno);
    return false;
  }
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < deadline) {
    int status = 0;
    if (::waitpid(FPid, &status, WNOHANG) == FPid) {
      FPid = -1;
      FError = "dovecot exited at start:\n" + Log();
      return false;
    }
    if (Accepts(FPlainPort) && Accepts(FTLSPort)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  FError = "dovecot did not listen within 10 s:\n" + Log();
  Stop();
  return false;
}

void TDovecotPeer::Stop() {
  if (FPid <= 0) return;
  StopChild(FPid, 10);
  FPid = -1;
}

std::string TDovecotPeer::Log() const {
  return ReadFile(FDir + "/pop/stderr.log") + ReadFile(FDir + "/pop/dovecot.log");
}

std::string TDovecotPeer::MaildirOf(const std::string& User) const {
  return FDir + "/pop/mail/" + User;
}

namespace {
// Whether every login of User in the server's log has been followed by the end of its session.
bool SessionsEnded(const std::string& Log, const std::string& User) {
  const std::string login = "Login: user=<" + User + ">";
  const std::string session = "pop3(" + User + ")<";
  long open = 0;
  std::istringstream lines(Log);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(login) != std::string::npos) ++open;
    if (line.find(session) != std::string::npos && line.find("Disconnected") != std::string::npos)
      --open;
  }
  return open <= 0;
}
} // namespace

bool TDovecotPeer::SetMailbox(const std::string& User, const std::vector<std::string>& Messages) {
  // A session that just said goodbye may still be writing its index files: wait until every
  // login of the user has its "Disconnected" line.
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!SessionsEnded(Log(), User) && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const fs::path maildir = MaildirOf(User);
  std::error_code error;
  // The index files live beside the mail: removing the whole folder starts a fresh mailbox.
  fs::remove_all(maildir, error);
  for (const char* sub : {"new", "cur", "tmp"})
    fs::create_directories(maildir / sub, error);
  ++FFillCount;
  for (size_t i = 0; i < Messages.size(); ++i) {
    // Dovecot numbers new messages in the order of their names.
    char name[64];
    std::snprintf(name, sizeof name, "%04d%08zu.M%zu.netloom", FFillCount, i + 1, i + 1);
    if (!DeliverToMaildir(maildir.string(), name, Messages[i], FError)) return false;
  }
  ChownToNobody(fs::path(FDir) / "pop" / "mail");
  return true;
}

std::vector<std::string> TDovecotPeer::MailboxFiles(const std::string& User) const {
  std::vector<std::pair<std::string, fs::path>> files;
  std::error_code error;
  for (const char* sub : {"new", "cur"})
    for (const auto& entry : fs::directory_iterator(fs::path(MaildirOf(User)) / sub, error)) {
      std::string name = entry.path().filename().string();
      files.emplace_back(name.substr(0, name.find(':')), entry.path());
    }
  std::sort(files.begin(), files.end());
  std::vector<std::string> contents;
  for (const auto& file : files)
    contents.push_back(ReadFile(file.second.string()));
  return contents;
}

} // namespace netloom_test
