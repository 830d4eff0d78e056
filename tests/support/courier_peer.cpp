#include "courier_peer.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace netloom_test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Whether every login in the server's log has been followed by the end of its session.
bool SessionsEnded(const std::string& Log) {
  long open = 0;
  std::istringstream lines(Log);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("INFO: LOGIN,")) ++open;
    if (line.starts_with("INFO: LOGOUT,") || line.starts_with("INFO: DISCONNECTED,") ||
        line.starts_with("INFO: TIMEOUT,"))
      --open;
  }
  return open <= 0;
}

std::string WithLF(const std::string& Message) {
  std::string text;
  for (size_t i = 0; i < Message.size(); ++i)
    if (!(Message[i] == '\r' && i + 1 < Message.size() && Message[i + 1] == '\n'))
      text += Message[i];
  return text;
}

} // namespace

TCourierPeer::TCourierPeer(const TTestCerts& Certs, std::string MinTLS)
    : TScriptPop3Peer(Certs, std::move(MinTLS)) {}

std::vector<std::string> TCourierPeer::UnshareOptions() const {
  // A mount namespace too, for the paths of the authentication daemon (courier.sh).
  return {"--mount", "--propagation", "private", "--pid", "--fork", "--kill-child"};
}

std::vector<std::string> TCourierPeer::Command() const {
  return {"bash", PeersDir() + "/courier.sh", "run", Dir(), "pop"};
}

std::string TCourierPeer::Log() const {
  std::string log;
  for (const char* name : {"run.log", "authdaemond.log", "plain.log", "tls.log"})
    log += ReadTextFile(InstanceDir() + "/" + name);
  return log;
}

bool TCourierPeer::SetMailbox(const std::vector<std::string>& Messages) {
  // A session that just said goodbye may still be removing the messages it deleted.
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!SessionsEnded(Log()) && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const passwd* user = ::getpwnam(User().c_str());
  if (!user) {
    FError = "no user " + User() + " (courier.sh config makes it)";
    return false;
  }
  const fs::path maildir = Maildir();
  std::error_code error;
  // The list of sizes the server keeps beside the mail goes too: a fresh mailbox.
  fs::remove_all(maildir, error);
  for (const char* sub : {"new", "cur", "tmp"})
    fs::create_directories(maildir / sub, error);
  for (size_t i = 0; i < Messages.size(); ++i) {
    // Courier numbers new messages in the order of their names.
    char name[64];
    std::snprintf(name, sizeof name, "%08zu.M%zu.netloom", i + 1, i + 1);
    if (!DeliverToMaildir(maildir.string(), name, WithLF(Messages[i]), FError)) return false;
  }
  // The sessions run as the user.
  bool owned = ::chown(maildir.c_str(), user->pw_uid, user->pw_gid) == 0;
  for (const auto& entry : fs::recursive_directory_iterator(maildir, error))
    owned = ::chown(entry.path().c_str(), user->pw_uid, user->pw_gid) == 0 && owned;
  if (!owned) FError = "cannot hand " + maildir.string() + " to " + User();
  return owned;
}

int TCourierPeer::MessageCount() const {
  int count = 0;
  std::error_code error;
  for (const char* sub : {"new", "cur"})
    for (const auto& entry : fs::directory_iterator(fs::path(Maildir()) / sub, error))
      if (entry.is_regular_file()) ++count;
  return count;
}

} // namespace netloom_test
