/*
 * Turns one account's finished messages and staged files into lines of text and back, and keeps
 * that text in a file of the mail folder. Save writes what Text builds; Load and LoadFile pass the
 * bytes they read to SetText, which replaces the whole state, account included. Load finds its
 * file by a hash of the account and keeps the account it already holds, while LoadFile takes the
 * account from the file. The folder must be open before any of these three is called.
 */
#include "apps/tovrel/account_state.h"

#include <charconv>
#include <utility>

#include "net/base/text_util.h"
#include "net/codec/digest.h"
#include "net/codec/transfer_codec.h"

namespace tovrel {

namespace {

constexpr std::string_view kFirstLine = "tovrel-state 1";

// A value as one blank-free field of a line: blanks, controls and '%' as %XX.
std::string Escaped(std::string_view Value) {
  // Fields are split at blanks and lines at '\n', so neither may stand in a value; '%' is escaped
  // too, so that "a%20b" is written "a%2520b" and reads back unchanged.
  static const netloom::TSpecials specials =
      netloom::TSpecials::Range(0x00, 0x20) + netloom::TSpecials{'\x7F', '%'};
  return netloom::EncodeTriplet(Value, '%', specials);
}

std::string Unescaped(std::string_view Value) {
  return netloom::DecodeTriplet(Value, '%');
}

} // namespace

TAccountState::TAccountState(TAccount Account) : FAccount(std::move(Account)) {}

std::string TAccountState::FileName() const {
  // The '\n' keeps the fields apart: server "a1" with port "10" and server "a" with port "110"
  // give different keys.
  const std::string key = netloom::LowerCase(FAccount.Server) + '\n' +
                          (FAccount.Port.empty() ? "110" : FAccount.Port) + '\n' + FAccount.User;
  return std::string(kPrefix) + netloom::LowerCase(netloom::StrToHex(netloom::SHA1(key)));
}

bool TAccountState::Load(TMailFolder& Folder) {
  FDone.clear();
  FPending.clear();
  std::string text;
  // Read returns false for a missing file too, but leaves Error() empty then; a first run thus
  // succeeds with an empty state.
  if (!Folder.Read(FileName(), text)) return Folder.Error().empty();
  // SetText overwrites FAccount, from which FileName is derived; putting it back makes a later
  // Save replace this same file.
  const TAccount account = FAccount;
  // A file that is no state file (damaged, or put there by hand) counts as none: the messages
  // are then fetched again rather than deleted unseen.
  if (!SetText(text)) {
    FDone.clear();
    FPending.clear();
  }
  FAccount = account;
  return true;
}

bool TAccountState::LoadFile(TMailFolder& Folder, const std::string& Name) {
  std::string text;
  return Folder.Read(Name, text) && SetText(text);
}

bool TAccountState::Save(TMailFolder& Folder) const {
  return Folder.Replace(FileName(), Text());
}

std::string TAccountState::Text() const {
  std::string text(kFirstLine);
  text += "\nserver " + Escaped(FAccount.Server) + "\nport " + Escaped(FAccount.Port) + "\nuser " +
          Escaped(FAccount.User) + "\n";
  for (const auto& [id, size] : FDone)
    text += "done " + Escaped(id) + " " + std::to_string(size) + "\n";
  for (const TStagedFile& file : FPending) {
    if (file.Kind == TStagedFile::SF_Part)
      text += "part " + Escaped(file.Scratch) + " " + Escaped(file.Name) + "\n";
    else
      text += "maildir " + Escaped(file.Scratch) + "\n";
  }
  return text;
}

bool TAccountState::SetText(std::string_view Value) {
  FDone.clear();
  FPending.clear();
  FAccount = {};
  bool first = true;
  while (!Value.empty()) {
    const size_t end = Value.find('\n');
    const std::string_view line = Value.substr(0, end);
    Value.remove_prefix(end == std::string_view::npos ? Value.size() : end + 1);
    if (first) {
      if (line != kFirstLine) return false;
      first = false;
      continue;
    }
    const size_t blank = line.find(' ');
    if (blank == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, blank);
    const std::string_view rest = line.substr(blank + 1);
    if (key == "server") {
      FAccount.Server = Unescaped(rest);
    } else if (key == "port") {
      FAccount.Port = Unescaped(rest);
    } else if (key == "user") {
      FAccount.User = Unescaped(rest);
    } else if (key == "done") {
      const size_t second = rest.find(' ');
      if (second == std::string_view::npos) continue;
      int64_t size = 0;
      const std::string_view digits = rest.substr(second + 1);
      const auto [last, error] =
          std::from_chars(digits.data(), digits.data() + digits.size(), size);
      // The number must fill the rest of the line: "done x 12" is recorded, "done x 12k" is
      // skipped and its message counts as new.
      if (error == std::errc() && last == digits.data() + digits.size() && second > 0)
        FDone[Unescaped(rest.substr(0, second))] = size;
    } else if (key == "part") {
      const size_t second = rest.find(' ');
      if (second == std::string_view::npos) continue;
      TStagedFile file{TStagedFile::SF_Part, Unescaped(rest.substr(0, second)),
                       Unescaped(rest.substr(second + 1))};
      // Only names the receiver could have written: a scratch name of its own and a safe name,
      // neither of which leads out of the folder.
      if (IsScratchName(file.Scratch) && SafeFileName(file.Name) == file.Name)
        FPending.push_back(std::move(file));
    } else if (key == "maildir") {
      std::string unique = Unescaped(rest);
      // Install and Discard use this name relative to Maildir/tmp, so one with '/' or a leading
      // '.', which covers "..", is dropped.
      if (!unique.empty() && unique.front() != '.' && unique.find('/') == std::string::npos)
        FPending.push_back({TStagedFile::SF_Maildir, std::move(unique), {}});
    }
  }
  // Still true for empty text, which therefore counts as no state file.
  return !first;
}

} // namespace tovrel
