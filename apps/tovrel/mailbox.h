// The messages that were waiting at a run's first login, and what has become of each: the run's
// whole work, followed across the sessions it logs in for. POP3 numbers a maildrop's messages
// afresh in every session (RFC 1939 section 4); the mailbox tells which number each message has
// in the current one.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "net/pop3/pop3_send.h"

namespace tovrel {

struct TMailboxEntry {
  // Its size in octets, as LIST gave it at the first login (with unique ids: in the current
  // session).
  int64_t Size = 0;
  // Its unique id; empty when the server's ids cannot be trusted (see TMailbox::HasUids).
  std::string Uid;
  // Its number in the current session; 0 when it is not there.
  int32_t Number = 0;
  // Shown and its files staged or on disk: it is deleted, never fetched again.
  bool Handled = false;
  // Marked deleted (DELE answered) in the current session.
  bool Deleted = false;
  // Removed from the server for good.
  bool Gone = false;
};

class TMailbox {
public:
  // At the first login: LIST, STAT and UIDL. The listed messages, at most StatCount of them
  // (a STAT count alone never bounds the work), become the entries in the order of their
  // numbers. Unique ids are kept only when UIDL gives a valid and distinct id for every one
  // (TPOP3Send::ParseUniqueIds). False when LIST fails.
  bool Take(netloom::TPOP3Send& Pop3);

  // Whether every entry has a unique id the run can trust: only then can a message be told
  // apart from the others across sessions and runs.
  bool HasUids() const { return FHasUids; }
  int Count() const { return static_cast<int>(FEntries.size()); }
  // The entry of the message that was Index-th (from 0) at the first login.
  TMailboxEntry& operator[](int Index) { return FEntries[static_cast<size_t>(Index)]; }
  const TMailboxEntry& operator[](int Index) const { return FEntries[static_cast<size_t>(Index)]; }

  // After a new login: each entry's number in this session. With unique ids, by its id (an entry
  // whose id is no longer listed is gone), its size becoming the one listed now; false when LIST
  // or UIDL fails or the ids can no longer be trusted. Without ids, the entries that are not
  // gone are numbered 1, 2, ... in their order (the server keeps the order of the messages that
  // are left), and each entry's size must still be what LIST gave at the first login: false when
  // one is not, or when LIST fails, since a number might then name another message.
  bool Renumber(netloom::TPOP3Send& Pop3);
  // Sends DELE for each handled entry that is there and not yet deleted in this session, all
  // together when the server pipelines; OnDeleted (when set) follows each one answered.
  // Returns how many were deleted.
  int DeleteHandled(netloom::TPOP3Send& Pop3,
                    const std::function<void(const TMailboxEntry&)>& OnDeleted);
  // The session ended: with its QUIT answered (RFC 1939 section 6: the server then removed the
  // messages marked deleted) every entry deleted in it is gone; either way, none is marked
  // deleted any more.
  void EndSession(bool QuitAnswered);

  // Whether an entry is marked deleted in the current session.
  bool Deleting() const;
  // Whether a handled entry may still be on the server.
  bool HandledLeft() const;

private:
  std::vector<TMailboxEntry> FEntries;
  bool FHasUids = false;
};

} // namespace tovrel
