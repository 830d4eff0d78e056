#include "secret_service_peer.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "dovecot_peer.h"

namespace netloom_test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Peers of this process that are running.
std::atomic<int> RunningPeers{0};

// The keyring's password; it protects nothing but the test's own keyring file.
constexpr const char* kKeyringPassword = "netloom-test-keyring";

std::string ReadFile(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Starts a program with Input on its standard input and its standard output in OutFile (its
// standard error in ErrFile); in the child, SIGTERM follows the death of the calling thread.
pid_t SpawnWithInput(const std::vector<std::string>& Args, const std::string& Input,
                     const std::string& OutFile, const std::string& ErrFile) {
  int in[2];
  if (::pipe(in) != 0) return -1;
  std::vector<char*> argv;
  for (const std::string& arg : Args)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    ::dup2(in[0], 0);
    ::close(in[0]);
    ::close(in[1]);
    const int out = ::open(OutFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    const int err = ::open(ErrFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (out >= 0) ::dup2(out, 1);
    if (err >= 0) ::dup2(err, 2);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  if (pid > 0) {
    // Short enough for the pipe's buffer: the write does not wait for the reader.
    const ssize_t written = ::write(in[1], Input.data(), Input.size());
    (void)written;
  }
  ::close(in[1]);
  return pid;
}

// Runs a program to its end, at most Seconds (then it is killed): its exit status, or -1.
int RunWithInput(const std::vector<std::string>& Args, const std::string& Input,
                 const std::string& OutFile, const std::string& ErrFile, int Seconds = 20) {
  const pid_t pid = SpawnWithInput(Args, Input, OutFile, ErrFile);
  if (pid < 0) return -1;
  const auto deadline = Clock::now() + std::chrono::seconds(Seconds);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A session bus that listens on one socket, lets every client talk to every other one, and
// starts no service by itself (no servicedir): only the keyring the peer starts answers as the
// Secret Service.
std::string BusConfig(const std::string& Socket) {
  return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig>\n"
         "  <type>session</type>\n"
         "  <listen>unix:path=" +
         Socket +
         "</listen>\n"
         "  <auth>EXTERNAL</auth>\n"
         "  <policy context=\"default\">\n"
         "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
         "    <allow eavesdrop=\"true\"/>\n"
         "    <allow own=\"*\"/>\n"
         "  </policy>\n"
         "</busconfig>\n";
}

} // namespace

std::string NoSessionBus() {
  return "unix:path=/nonexistent/netloom-test/no-session-bus";
}

void KeepOffTheUserSessionBus() {
  if (RunningPeers.load() == 0) ::setenv("DBUS_SESSION_BUS_ADDRESS", NoSessionBus().c_str(), 1);
}

TSecretServicePeer::TSecretServicePeer() = default;

TSecretServicePeer::~TSecretServicePeer() {
  Stop();
}

bool TSecretServicePeer::Fail(const std::string& Why) {
  FError = Why + "\n" + Log();
  Stop();
  return false;
}

bool TSecretServicePeer::Start(TSecretSession Session) {
  if (!FFolder.empty()) return true;
  char folder[] = "/tmp/netloom-secrets-XXXXXX";
  if (::mkdtemp(folder) == nullptr) return Fail("cannot make a folder under /tmp");
  FFolder = folder;
  const std::string home = FFolder + "/home";
  const std::string run = FFolder + "/run";
  fs::create_directories(home + "/.config");
  fs::create_directories(home + "/.local/share");
  fs::create_directories(home + "/.cache");
  fs::create_directories(run);
  // The run-time folder is its owner's alone (XDG Base Directory), or the keyring refuses it.
  fs::permissions(run, fs::perms::owner_all, fs::perm_options::replace);
  const std::pair<const char*, std::string> variables[] = {
      {"HOME", home},
      {"XDG_CONFIG_HOME", home + "/.config"},
      {"XDG_DATA_HOME", home + "/.local/share"},
      {"XDG_CACHE_HOME", home + "/.cache"},
      {"XDG_RUNTIME_DIR", run},
  };
  for (const auto& [name, value] : variables)
    SetVariable(name, value);

  if (Session == SS_NO_BUS) {
    SetVariable("DBUS_SESSION_BUS_ADDRESS", NoSessionBus());
    return true;
  }
  const std::string socket = run + "/bus";
  FAddress = "unix:path=" + socket;
  { std::ofstream(FFolder + "/bus.conf") << BusConfig(socket); }
  FBus = Spawn({"dbus-daemon", "--config-file=" + FFolder + "/bus.conf", "--nofork", "--nopidfile"},
               FFolder + "/bus.log");
  if (FBus <= 0) return Fail("cannot start dbus-daemon");
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (!fs::exists(socket)) {
    if (Clock::now() > deadline || ::waitpid(FBus, nullptr, WNOHANG) == FBus)
      return Fail("dbus-daemon did not listen on " + socket + " within 20 s");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  SetVariable("DBUS_SESSION_BUS_ADDRESS", FAddress);
  ++RunningPeers;
  if (Session == SS_BUS_ONLY) return true;

  // --unlock reads the login keyring's password from standard input and makes that keyring, the
  // default collection, when there is none.
  FKeyring =
      SpawnWithInput({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                     kKeyringPassword, FFolder + "/keyring.log", FFolder + "/keyring.log");
  if (FKeyring <= 0) return Fail("cannot start gnome-keyring-daemon");
  if (!WaitForService(20))
    return Fail("gnome-keyring-daemon did not take the Secret Service's name");
  return true;
}

bool TSecretServicePeer::WaitForService(int Seconds) const {
  const auto deadline = Clock::now() + std::chrono::seconds(Seconds);
  while (Clock::now() < deadline) {
    const std::string reply = FFolder + "/name.reply";
    fs::remove(reply);
    const int status =
        RunWithInput({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                      "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                      "string:org.freedesktop.secrets"},
                     "", reply, FFolder + "/dbus-send.log", 5);
    if (status == 0 && ReadFile(reply).find("boolean true") != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

void TSecretServicePeer::Stop() {
  if (FKeyring > 0) {
    ::kill(FKeyring, SIGCONT);
    StopChild(FKeyring, 5);
  }
  FKeyring = -1;
  if (FBus > 0) {
    StopChild(FBus, 5);
    --RunningPeers;
  }
  FBus = -1;
  if (!FFolder.empty()) {
    std::error_code ignored;
    fs::remove_all(FFolder, ignored);
    FFolder.clear();
  }
  // Latest first, so that a variable set twice ends with its value from before the first.
  for (auto saved = FSaved.rbegin(); saved != FSaved.rend(); ++saved) {
    if (saved->second)
      ::setenv(saved->first.c_str(), saved->second->c_str(), 1);
    else
      ::unsetenv(saved->first.c_str());
  }
  FSaved.clear();
}

void TSecretServicePeer::SetVariable(const char* Name, const std::string& Value) {
  const char* before = std::getenv(Name);
  FSaved.emplace_back(Name, before ? std::optional<std::string>(before) : std::nullopt);
  ::setenv(Name, Value.c_str(), 1);
}

std::string TSecretServicePeer::Log() const {
  if (FFolder.empty()) return "";
  return ReadFile(FFolder + "/bus.log") + ReadFile(FFolder + "/keyring.log");
}

std::string TSecretServicePeer::Lookup(const std::vector<std::string>& Attributes) const {
  const std::string out = FFolder + "/lookup.out";
  fs::remove(out);
  std::vector<std::string> args = {"secret-tool", "lookup"};
  args.insert(args.end(), Attributes.begin(), Attributes.end());
  // Exit status 1 and no output when nothing is stored.
  RunWithInput(args, "", out, FFolder + "/secret-tool.log");
  const std::string secret = ReadFile(out);
  fs::remove(out);
  return secret;
}

bool TSecretServicePeer::Store(const std::vector<std::string>& Attributes,
                               const std::string& Secret) const {
  std::vector<std::string> args = {"secret-tool", "store", "--label=stored by the test"};
  args.insert(args.end(), Attributes.begin(), Attributes.end());
  return RunWithInput(args, Secret, FFolder + "/secret-tool.log", FFolder + "/secret-tool.log") ==
         0;
}

bool TSecretServicePeer::Freeze() const {
  return FKeyring > 0 && ::kill(FKeyring, SIGSTOP) == 0;
}

bool TSecretServicePeer::Lock() const {
  // The Secret Service API's Lock: the keyring locks its own collection without a prompt.
  const std::string reply = FFolder + "/lock.reply";
  const bool sent =
      RunWithInput({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets",
                    "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
                    "array:objpath:/org/freedesktop/secrets/collection/login"},
                   "", reply, FFolder + "/dbus-send.log") == 0;
  return sent &&
         ReadFile(reply).find("/org/freedesktop/secrets/collection/login") != std::string::npos;
}

} // namespace netloom_test
