// What the receiver keeps of one account (server, port, user) between runs, in a state file of
// its folder: the unique ids (with the sizes) of the messages whose parts, text and Maildir copy
// are on disk, and the staged files of a committed batch that are still to be given their names.
//
// The file is what makes a run that is cut off harmless. A message is recorded only after its
// files are durable, and the record is durable before the QUIT that deletes the message; a run
// that finds a listed message recorded deletes it without fetching it again, and gives the
// staged files of the record their names when a run cut off did not.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "apps/tovrel/mail_folder.h"

namespace tovrel {

// The mailbox a run receives from, as typed (an empty port is POP3's 110).
struct TAccount {
  std::string Server;
  std::string Port;
  std::string User;
};

class TAccountState {
public:
  // The names of the state files begin with this.
  static constexpr std::string_view kPrefix = ".tovrel-state-";

  TAccountState() = default;
  explicit TAccountState(TAccount Account);

  const TAccount& Account() const { return FAccount; }
  // The state file's name: kPrefix and the SHA-1 of the account in hex (the server's name in
  // lower case, host names being case-insensitive; an empty port as "110"), so that nothing
  // typed reaches the file system as a name.
  std::string FileName() const;

  // The messages that are on disk: unique id -> size in octets as LIST gave it. The size goes
  // with the id because a server may give a used id again (a mailbox made anew within the same
  // second of its clock starts its ids as the old one did): a message is taken for a recorded
  // one only when both match, so that a new message is never deleted unseen.
  std::map<std::string, int64_t>& Done() { return FDone; }
  const std::map<std::string, int64_t>& Done() const { return FDone; }
  // The staged files of the last committed batch that may still wait for their names.
  std::vector<TStagedFile>& Pending() { return FPending; }
  const std::vector<TStagedFile>& Pending() const { return FPending; }

  // Reads the account's state file: empty when there is none. False when it cannot be read.
  bool Load(TMailFolder& Folder);
  // Reads the state file Name, the account included. False when it is missing, cannot be read
  // or is not a state file.
  bool LoadFile(TMailFolder& Folder, const std::string& Name);
  // Replaces the account's state file, atomically and durably. False when that fails
  // (Folder.Error() tells why).
  bool Save(TMailFolder& Folder) const;

  // The file's text: a first line "tovrel-state 1", then "server", "port" and "user", one
  // "done <id> <size>" line per message, "part <scratch> <name>" and "maildir <name>" per pending
  // file. Values are written with %XX for blanks, controls and '%'.
  std::string Text() const;
  // Reads Text's form; lines it does not know are skipped. False when the first line is not
  // that of a state file.
  bool SetText(std::string_view Value);

private:
  TAccount FAccount;
  std::map<std::string, int64_t> FDone;
  std::vector<TStagedFile> FPending;
};

} // namespace tovrel
