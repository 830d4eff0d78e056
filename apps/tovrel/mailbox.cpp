#include "apps/tovrel/mailbox.h"

#include <algorithm>
#include <map>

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
    std::map<std::string, int32_t> byUid;
    for (const auto& [number, uid] : TPOP3Send::ParseUniqueIds(Pop3.FullResult()))
      byUid.emplace(uid, number);
    for (TMailboxEntry& entry : FEntries) {
      if (entry.Gone) continue;
      const auto found = byUid.find(entry.Uid);
      if (found == byUid.end())
        entry.Gone = true; // removed meanwhile, by the last QUIT or by another client
      else
        entry.Number = found->second;
    }
  } else {
    int32_t number = 0;
    for (TMailboxEntry& entry : FEntries)
      if (!entry.Gone) entry.Number = ++number;
  }
  return std::all_of(FEntries.begin(), FEntries.end(), [&listed](const TMailboxEntry& Entry) {
    if (Entry.Number == 0) return true;
    const auto size = listed.find(Entry.Number);
    return size != listed.end() && size->second == Entry.Size;
  });
}

int TMailbox::DeleteHandled(TPOP3Send& Pop3) {
  int deleted = 0;
  for (TMailboxEntry& entry : FEntries) {
    if (!entry.Handled || entry.Gone || entry.Deleted || entry.Number == 0) continue;
    if (Pop3.Dele(entry.Number)) {
      entry.Deleted = true;
      ++deleted;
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
