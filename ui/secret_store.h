// Secrets the user asks a program to remember (a password, a token) kept in the desktop's Secret
// Service: the freedesktop.org Secret Service API on the D-Bus session bus, reached through
// libsecret's password calls. Never in a file of ours: settings.ini (ui/settings.h) only says
// whether the user asked.
//
//   const ui::TSecretAccount account{"tovrel", {{"server", host}, {"port", port}, {"user", user}}};
//   if (auto stored = ui::LookupSecret(account)) Password.SetText(*stored);
//   ui::RememberSecret(account, "tovrel: alice", Password.Text(), SavePassword.Checked());
//
// A secret belongs to the account it was typed for: it is stored under a schema of the program's
// own, dev.netloom.<program>, with the attribute program=<program> and the account's attributes,
// and only an exact match of all of them finds it again.
//
// Every call is bounded and never fails the caller. Before anything is asked of the service, the
// session bus must be reachable, org.freedesktop.secrets owned there or startable by the bus, and
// the service's default collection present and unlocked; then the call is made. The whole of it
// runs against a deadline (SecretTimeoutMs): a second thread cancels the calls' GCancellable when
// it passes, since libsecret's synchronous calls run a main loop of their own on the caller's
// thread, where a timer of the program's would never fire. No session bus, no service, a locked
// or missing default collection, a refusal or the deadline all count as "nothing is stored and
// nothing can be stored". Secrets go to the default collection only, and nothing is asked of it
// while it is locked, so no unlock prompt comes up (one for an item the user moved to another,
// locked collection would end with the deadline). Nothing is logged, least of all the secret.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ui {

// Whose secret it is.
struct TSecretAccount {
  // The program's name: the schema dev.netloom.<Program> and the attribute program.
  std::string Program;
  // The account's attributes, name and value (server, port, user; url, user); names are plain
  // lower-case words, distinct, and never "program".
  std::vector<std::pair<std::string, std::string>> Attributes;
};

// How long one call below may take, from the bus connection to the answer.
constexpr int SecretTimeoutMs = 3000;

// The secret stored for Account, or nothing when none is stored or none can be read.
std::optional<std::string> LookupSecret(const TSecretAccount& Account);
// Stores Secret for Account in the default collection, in place of one stored before; Label is
// what the desktop's keyring manager shows for it (no secret in it). False when nothing could be
// stored.
bool StoreSecret(const TSecretAccount& Account, std::string_view Label, std::string_view Secret);
// Removes what is stored for Account. True when nothing is stored for it any more (or never
// was); false when the service could not be asked.
bool ClearSecret(const TSecretAccount& Account);

// What a window does when its job starts: with Keep, stores Secret (an empty one is nothing to
// keep, and removes the stored one instead); without, removes the stored one. True when the
// service took it.
bool RememberSecret(const TSecretAccount& Account, std::string_view Label, std::string_view Secret,
                    bool Keep);

} // namespace ui
