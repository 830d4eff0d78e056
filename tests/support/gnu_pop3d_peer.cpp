#include "gnu_pop3d_peer.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <thread>
#include <unistd.h>

namespace netloom_test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The message as an mbox keeps it: LF line ends, and mboxrd's quoting of lines that could be
// taken for a "From " separator.
std::string MboxEntry(const std::string& Message) {
  std::string entry = "From netloom@localhost Thu Jan  1 00:00:00 2026\n";
  size_t at = 0;
  while (at < Message.size()) {
    size_t end = Message.find('\n', at);
    if (end == std::string::npos) end = Message.size();
    std::string line = Message.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t quoted = line.find_first_not_of('>');
    if (quoted != std::string::npos && line.compare(quoted, 5, "From ") == 0) entry += '>';
    entry += line + '\n';
    at = end + 1;
  }
  // A blank line before the next "From " line belongs to no message.
  return entry + '\n';
}

} // namespace

TGnuPop3dPeer::TGnuPop3dPeer(const TTestCerts& Certs, std::string MinTLS)
    : TScriptPop3Peer(Certs, std::move(MinTLS)) {}

std::vector<std::string> TGnuPop3dPeer::Command() const {
  return {"pop3d", "--config-file=" + InstanceDir() + "/pop3d.conf"};
}

std::string TGnuPop3dPeer::Log() const {
  return ReadTextFile(InstanceDir() + "/pop3d.log");
}

bool TGnuPop3dPeer::SetMailbox(const std::vector<std::string>& Messages) {
  // Each session is a child of the server, which writes the mbox at QUIT: wait until none is
  // left.
  const pid_t server = ServerPid();
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (server > 0 && !ChildrenOf(server).empty() && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::string mbox;
  for (const std::string& message : Messages)
    mbox += MboxEntry(message);
  const passwd* user = ::getpwnam(User().c_str());
  if (!user) {
    FError = "no user " + User() + " (gnu_pop3d.sh config makes it)";
    return false;
  }
  // Written beside it and renamed over it, as the user the sessions run as.
  const std::string temp = MboxFile() + ".new";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(mbox.data(), static_cast<std::streamsize>(mbox.size()));
    if (!out) {
      FError = "cannot write " + temp;
      return false;
    }
  }
  if (::chown(temp.c_str(), user->pw_uid, user->pw_gid) != 0 ||
      std::rename(temp.c_str(), MboxFile().c_str()) != 0) {
    FError = "cannot put the mbox in place at " + MboxFile();
    return false;
  }
  return true;
}

int TGnuPop3dPeer::MessageCount() const {
  const std::string mbox = ReadTextFile(MboxFile());
  int count = 0;
  size_t at = 0;
  while (at < mbox.size()) {
    if (mbox.compare(at, 5, "From ") == 0) ++count;
    const size_t end = mbox.find('\n', at);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return count;
}

} // namespace netloom_test
