/*
 * Fills and counts a Cyrus mailbox through the peer's script instead of touching the mail store.
 * Messages become files whose paths go to the fill action; the count is parsed from what the count
 * action prints. Both capture output in a log deleted beforehand, so only the current run is read
 * back.
 */
#include "cyrus_peer.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace netloom_test {
namespace {
namespace fs = std::filesystem;
} // namespace

TCyrusPeer::TCyrusPeer(const TTestCerts& Certs, std::string MinTLS)
    : TScriptPop3Peer(Certs, std::move(MinTLS)) {}

std::vector<std::string> TCyrusPeer::Command() const {
  return {"/usr/lib/cyrus/bin/master",   "-C", InstanceDir() + "/imapd.conf", "-M",
          InstanceDir() + "/cyrus.conf", "-p", InstanceDir() + "/master.pid"};
}

std::string TCyrusPeer::Log() const {
  return ReadTextFile(InstanceDir() + "/master.log") + ReadTextFile(InstanceDir() + "/fill.log");
}

bool TCyrusPeer::SetMailbox(const std::vector<std::string>& Messages) {
  const fs::path in = fs::path(InstanceDir()) / "in";
  std::error_code error;
  fs::remove_all(in, error);
  fs::create_directories(in, error);
  std::vector<std::string> files;
  for (size_t i = 0; i < Messages.size(); ++i) {
    // Paths are passed in vector order, so Messages[0] goes first as 1.eml; sorting by name would
    // put 10.eml before 2.eml.
    files.push_back((in / (std::to_string(i + 1) + ".eml")).string());
    std::ofstream out(files.back(), std::ios::binary);
    out.write(Messages[i].data(), static_cast<std::streamsize>(Messages[i].size()));
    if (!out) {
      FError = "cannot write " + files.back();
      return false;
    }
  }
  const std::string log = InstanceDir() + "/fill.log";
  fs::remove(log, error);
  if (!RunScript("fill", files, log)) {
    FError = "cyrus.sh fill failed: " + ReadTextFile(log);
    return false;
  }
  return true;
}

int TCyrusPeer::MessageCount() const {
  const std::string out = InstanceDir() + "/count.log";
  std::error_code error;
  fs::remove(out, error);
  if (!RunScript("count", {}, out)) return -1;
  const std::string count = ReadTextFile(out);
  // atoi turns plain text into 0, which would look like an empty mailbox; output starting "12"
  // gives 12, an error message -1.
  if (count.empty() || count[0] < '0' || count[0] > '9') return -1;
  return std::atoi(count.c_str());
}

} // namespace netloom_test
