#include "apps/tovrel/mailbox.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace tovrel {

using netloom::TPOP3Send;

bool TMailbox::Take(TPOP3Send& Pop3) {
  FEntries.clear();
  FHasUids = false;
  if (!Pop3.List(0)) return false;
  const std::map<int32_t, int64_t> sizes = TPOP3Send::ParseListSizes(Pop3.FullResult());
  Pop3.Stat();
  std::map<int32_t, std::string> uids;
  if (Pop3.Uidl(0)) uids = TPOP3Send::ParseUniqueIds(Pop3.FullResult());
  FHasUids = !uids.empty();
  for (const auto& [number, size] : sizes) {
    if (number > Pop3.StatCount()) break;
    TMailboxEntry entry;
    entry.Size = size;
    entry.Number = number;
    const auto uid = uids.find(number);
    if (uid == uids.end())
      FHasUids = false;
    else
      entry.Uid = uid->second;
    FEntries.push_back(std::move(entry));
  }
  if (!FHasUids)
    for (TMailboxEntry& entry : FEntries)
      entry.Uid.clear();
  return true;
}

bool TMailbox::Renumber(TPOP3Send& Pop3) {
  for (TMailboxEntry& entry : FEntries)
    entry.Number = 0;
  if (!Pop3.List(0)) return false;
  const std::map<int32_t, int64_t> listed = TPOP3Send::ParseListSizes(Pop3.FullResult());
  if (FHasUids) {
    if (!Pop3.Uidl(0)) return false;
    const std::map<int32_t, std::string> uids = TPOP3Send::ParseUniqueIds(Pop3.FullResult());
    // Ids that were trustworthy at the first login and are not now: no message can be named.
    if (uids.empty() && !Pop3.FullResult().Empty()) return false;
    std::map<std::string, int32_t> byUid;
    for (const auto& [number, uid] : uids)
      byUid.emplace(uid, number);
    for (TMailboxEntry& entry : FEntries) {
      if (entry.Gone) continue;
      const auto found = byUid.find(entry.Uid);
      if (found == byUid.end()) {
        entry.Gone = true; // removed meanwhile, by the last QUIT or by another client
        continue;
      }
      // RFC 1939 section 7: the id names the message across sessions, whatever its size. Some
      // servers rewrite their store at QUIT (adding status headers to the messages left), so
      // the size may change; the one listed now is the one this session serves.
      entry.Number = found->second;
      const auto size = listed.find(entry.Number);
      if (size != listed.end()) entry.Size = size->second;
    }
    return true;
  }
  // Without ids only the order and the sizes tell the messages apart: the entries that are not
  // gone are numbered 1, 2, ... (the server keeps the order of the messages that are left), and
  // each must still have the size LIST gave at the first login.
  int32_t number = 0;
  for (TMailboxEntry& entry : FEntries)
    if (!entry.Gone) entry.Number = ++number;
  return std::all_of(FEntries.begin(), FEntries.end(), [&listed](const TMailboxEntry& Entry) {
    if (Entry.Number == 0) return true;
    const auto size = listed.find(Entry.Number);
    return size != listed.end() && size->second == Entry.Size;
  });
}

int TMailbox::DeleteHandled(TPOP3Send& Pop3,
                            const std::function<void(const TMailboxEntry&)>& OnDeleted) {
  std::vector<TMailboxEntry*> due;
  for (TMailboxEntry& entry : FEntries)
    if (entry.Handled && !entry.Gone && !entry.Deleted && entry.Number != 0) due.push_back(&entry);
  int deleted = 0;
  size_t ahead = 0; // the DELE commands sent ahead so far
  for (size_t i = 0; i < due.size(); ++i) {
    // RFC 2449 section 6.6: with PIPELINING the commands go out together, as many as the
    // client's window holds, and each Dele reads its own reply in turn.
    ahead = std::max(ahead, i);
    while (ahead < due.size() && Pop3.SendAhead("DELE " + std::to_string(due[ahead]->Number)))
      ++ahead;
    if (Pop3.Dele(due[i]->Number)) {
      due[i]->Deleted = true;
      ++deleted;
      if (OnDeleted) OnDeleted(*due[i]);
    }
  }
  return deleted;
}

void TMailbox::EndSession(bool QuitAnswered) {
  for (TMailboxEntry& entry : FEntries) {
    if (entry.Deleted && QuitAnswered) entry.Gone = true;
    entry.Deleted = false;
    // The next session numbers the messages afresh.
    entry.Number = 0;
  }
}

bool TMailbox::Deleting() const {
  return std::any_of(FEntries.begin(), FEntries.end(),
                     [](const TMailboxEntry& Entry) { return Entry.Deleted; });
}

bool TMailbox::HandledLeft() const {
  return std::any_of(FEntries.begin(), FEntries.end(),
                     [](const TMailboxEntry& Entry) { return Entry.Handled && !Entry.Gone; });
}

} // namespace tovrel
