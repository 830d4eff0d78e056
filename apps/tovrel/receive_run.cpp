#include "apps/tovrel/receive_run.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <fcntl.h>
#include <map>
#include <memory>
#include <pwd.h>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "net/base/text_util.h"
#include "net/codec/transfer_codec.h"
#include "net/mime/mime_mess.h"
#include "net/mime/mime_parameter.h"

namespace tovrel {

using netloom::TMemoryStream;
using netloom::TMimeMess;
using netloom::TMimePart;
using netloom::TPOP3Send;
using netloom::TStringList;

namespace {

// Every this many messages the run logs out, which makes the server commit the deletions so far
// (RFC 1939 section 6: only the UPDATE state removes messages), and logs in again.
constexpr int kReloginEvery = 100;
// The log's own name in the folder; no part ever takes it.
constexpr std::string_view kLogName = "log.txt";
// File systems take names of at most 255 bytes; a long name is cut to this many, which leaves
// room for a " (n)" that makes it unique.
constexpr size_t kNameMax = 240;
// A name's extension counts as one when it is at most this long; a longer "extension" is text.
constexpr size_t kExtensionMax = 32;
// What a named part whose name leaves nothing after its directory is saved as.
constexpr std::string_view kFallbackName = "attachment";

// --- part file names ---------------------------------------------------------------------------

// The name's last path component: what follows the last '/' or '\'.
std::string LastComponent(std::string_view Name) {
  const size_t slash = Name.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? Name : Name.substr(slash + 1));
}

// A part's file name as the part tree gives it or, when that is empty, as the header gives it
// in the forms of RFC 2231 (filename*=UTF-8''..., filename*0*=..., name*=...), which the part
// tree does not read. Empty when the part names no file at all.
std::string NameOfPart(const TMimePart& Part, bool& Named) {
  Named = !Part.FileName().empty();
  if (Named) return Part.FileName();
  std::string name;
  for (const std::string& line : Part.Headers()) {
    if (netloom::StartsText("CONTENT-DISPOSITION:", line))
      name = netloom::GetParameterRfc2231(line, "filename", netloom::UTF_8);
    if (!name.empty()) break;
  }
  if (name.empty() &&
      (Part.PrimaryCode() == netloom::MP_TEXT || Part.PrimaryCode() == netloom::MP_BINARY)) {
    for (const std::string& line : Part.Headers()) {
      if (netloom::StartsText("CONTENT-TYPE:", line))
        name = netloom::GetParameterRfc2231(line, "name", netloom::UTF_8);
      if (!name.empty()) break;
    }
  }
  Named = !name.empty();
  return LastComponent(name);
}

// The length of the UTF-8 prefix of Text that is at most Limit bytes long and does not end in
// the middle of a character.
size_t Utf8Cut(std::string_view Text, size_t Limit) {
  if (Text.size() <= Limit) return Text.size();
  size_t cut = Limit;
  while (cut > 0 && (static_cast<unsigned char>(Text[cut]) & 0xC0) == 0x80)
    --cut;
  return cut;
}

// A name that is safe to create in the folder: no control byte (a 0 byte would cut the name, a
// line break would split the log), not "." or "..", not empty, not longer than a file system
// takes. The extension is kept when a long name is cut.
std::string SafeFileName(std::string Name) {
  for (char& c : Name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) c = '_';
  }
  if (Name.empty() || Name == "." || Name == "..") return std::string(kFallbackName);
  if (Name.size() > kNameMax) {
    const size_t dot = Name.rfind('.');
    std::string extension;
    if (dot != std::string::npos && dot > 0 && Name.size() - dot <= kExtensionMax)
      extension = Name.substr(dot);
    const std::string_view stem = std::string_view(Name).substr(0, Name.size() - extension.size());
    Name = std::string(stem.substr(0, Utf8Cut(stem, kNameMax - extension.size()))) + extension;
  }
  return Name;
}

// "name.ext" -> "name (n).ext"; a name without extension, or one that begins with its only
// dot, gets the number at its end.
std::string NumberedName(const std::string& Name, int Number) {
  const size_t dot = Name.rfind('.');
  const std::string suffix = " (" + std::to_string(Number) + ")";
  if (dot == std::string::npos || dot == 0 || Name.size() - dot > kExtensionMax)
    return Name + suffix;
  return Name.substr(0, dot) + suffix + Name.substr(dot);
}

bool WriteAll(int Fd, const std::string& Bytes) {
  size_t done = 0;
  while (done < Bytes.size()) {
    const ssize_t wrote = ::write(Fd, Bytes.data() + done, Bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    done += static_cast<size_t>(wrote);
  }
  return true;
}

// Saves Bytes in Folder under Name or, when that is taken (by an earlier part, an earlier run,
// or the log), under the first free "name (n).ext". The bytes are written to a temporary file
// first, which is then linked under the free name (link fails rather than replace a file), so
// that no file is ever replaced and a run that is killed never leaves a half-written file under
// a part's name. Returns false when the file could not be written whole. Durability is
// SyncFolder's, once per session.
bool SavePartFile(const std::string& Folder, const std::string& Name, const std::string& Bytes) {
  std::string scratch = Folder + "/.tovrel-part-XXXXXX";
  const int fd = ::mkstemp(scratch.data());
  if (fd < 0) return false;
  const bool written = WriteAll(fd, Bytes);
  const bool closed = ::close(fd) == 0;
  bool saved = false;
  if (written && closed) {
    for (int number = 1; number < INT_MAX; ++number) {
      const std::string candidate = number == 1 ? Name : NumberedName(Name, number);
      if (candidate == kLogName) continue;
      const std::string target = Folder + "/" + candidate;
      if (::link(scratch.c_str(), target.c_str()) == 0) {
        saved = true;
        break;
      }
      if (errno == EEXIST) continue;
      // A file system without hard links: rename, which refuses to replace with
      // RENAME_NOREPLACE.
      if (errno == EPERM || errno == EOPNOTSUPP || errno == ENOTSUP) {
        if (::renameat2(AT_FDCWD, scratch.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) ==
            0) {
          return true;
        }
        if (errno == EEXIST) continue;
      }
      break;
    }
  }
  ::unlink(scratch.c_str());
  return saved;
}

// Makes what was written in Folder durable. The server removes the messages marked deleted at
// QUIT (RFC 1939 section 6), so their parts must be on the disk before it: one syncfs per
// session costs far less than one fsync per file.
bool SyncFolder(const std::string& Folder) {
  const int fd = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::syncfs(fd) == 0;
  ::close(fd);
  return synced;
}

// The lines of the message that a message/rfc822 part carries, each followed by CR LF, as they
// came (the part tree right-trims the embedded message's lines for its own reading).
std::string EmbeddedMessage(TMimePart& Part) {
  const TStringList& lines = Part.Lines();
  int index = 0;
  while (index < lines.Count() && !lines[index].empty())
    ++index; // the part's own header
  while (index < lines.Count() && netloom::Trim(lines[index]).empty())
    ++index;
  std::string text;
  for (int i = index; i < lines.Count(); ++i)
    text.append(lines[i]).append("\r\n");
  // RFC 2046 section 5.2.1 allows only 7bit, 8bit and binary here, yet mailers encode forwarded
  // messages: the file holds the message, not its encoding.
  if (Part.EncodingCode() == netloom::ME_BASE64) return netloom::DecodeBase64(text);
  if (Part.EncodingCode() == netloom::ME_QUOTED_PRINTABLE)
    return netloom::DecodeQuotedPrintable(text);
  return text;
}

// --- the mailbox -------------------------------------------------------------------------------

// One message that was waiting at the first login.
struct TEntry {
  int64_t Size = 0;
  std::string Uid;        // empty without UIDL
  bool Deleted = false;   // marked deleted in the current session
  bool Committed = false; // removed for good by a QUIT that was answered
  bool Done = false;      // handled: shown, its parts saved; to be deleted
};

// "n size" and "n uid" lines of LIST and UIDL (RFC 1939 sections 5 and 7).
std::map<int, std::string> Listing(const TStringList& Lines) {
  std::map<int, std::string> result;
  for (const std::string& line : Lines) {
    const std::string number = netloom::Trim(netloom::SeparateLeft(line, " "));
    const std::string rest = netloom::Trim(netloom::SeparateRight(line, " "));
    int value = 0;
    bool digits = !number.empty() && number.size() <= 9;
    for (const char c : number)
      digits = digits && c >= '0' && c <= '9';
    if (!digits || rest.empty() || line.find(' ') == std::string::npos) continue;
    value = std::stoi(number);
    if (value > 0) result.emplace(value, rest);
  }
  return result;
}

int64_t SizeOf(const std::string& Text) {
  int64_t size = 0;
  for (const char c : Text) {
    if (c < '0' || c > '9' || size > (INT64_MAX - 9) / 10) return -1;
    size = size * 10 + (c - '0');
  }
  return size;
}

} // namespace

// --- the walk ---------------------------------------------------------------------------------

// The walk's hook: decodes each part; named parts go to files, the others' bytes to the text
// buffer.
class TC {
public:
  TC(TMemoryStream& MimeStream, std::string Folder)
      : FMimeStream(MimeStream), FFolder(std::move(Folder)) {}

  void PH(TMimePart& Sender) {
    Sender.DecomposeParts();
    bool named = false;
    const std::string name = NameOfPart(Sender, named);
    Sender.DecodePart();
    if (named) {
      // A failed save leaves nothing in the memo; the message then stays on the server.
      try {
        // The decoded bytes are written from where they are: a part may be hundreds of MiB.
        const bool saved =
            Sender.PrimaryCode() == netloom::MP_MESSAGE
                ? SavePartFile(FFolder, SafeFileName(name), EmbeddedMessage(Sender))
                : SavePartFile(FFolder, SafeFileName(name), Sender.DecodedLines().DataString());
        if (!saved) FSaveFailed = true;
      } catch (const std::exception&) {
        FSaveFailed = true;
      }
    } else {
      // The part is a copy made for the walk and is done with: its bytes move into an empty
      // buffer rather than being copied, which for a large text halves what it holds.
      if (FMimeStream.Size() == 0) {
        FMimeStream.SetDataString(Sender.DecodedLines().TakeDataString());
        FMimeStream.Seek(0, netloom::soEnd);
      } else {
        const std::string& bytes = Sender.DecodedLines().DataString();
        FMimeStream.Seek(0, netloom::soEnd);
        FMimeStream.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
      }
    }
  }

  bool SaveFailed() const { return FSaveFailed; }
  void ResetSaveFailed() { FSaveFailed = false; }

private:
  TMemoryStream& FMimeStream;
  std::string FFolder;
  bool FSaveFailed = false;
};

namespace {

// Walks one part: a fresh copy of it (fields and lines, no children) whose walk builds its
// children afresh, with the hook on each.
void LoadMessageBodyPart(TMimePart& BodyPart, TC& Hook) {
  auto mPart = std::make_unique<TMimePart>();
  mPart->SetOnWalkPart([&Hook](TMimePart& Sender) { Hook.PH(Sender); });
  mPart->Clear();
  mPart->Assign(BodyPart);
  mPart->WalkPart();
}

} // namespace

std::string MemoryStreamToString(TMemoryStream& aMemoryStream) {
  return aMemoryStream.DataString();
}

std::string TempFolderBesideProgram() {
  std::string path(PATH_MAX, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
  if (length <= 0) return "temp";
  path.resize(static_cast<size_t>(length));
  const size_t slash = path.rfind('/');
  return (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/temp";
}

std::string TempFolderInUserData() {
  const char* data = std::getenv("XDG_DATA_HOME");
  std::string base;
  if (data != nullptr && data[0] == '/') {
    base = data;
  } else {
    const char* home = std::getenv("HOME");
    std::string folder = home != nullptr ? home : "";
    if (folder.empty() || folder[0] != '/') {
      const struct passwd* user = ::getpwuid(::getuid());
      folder = user != nullptr && user->pw_dir != nullptr ? user->pw_dir : "";
    }
    if (folder.empty() || folder[0] != '/') return TempFolderBesideProgram();
    base = folder + "/.local/share";
  }
  while (base.size() > 1 && base.back() == '/')
    base.pop_back();
  return base + "/tovrel/temp";
}

namespace {
TFilesPlace FilesPlace = TFilesPlace::BesideProgram;
}

void SetFilesPlace(TFilesPlace Place) {
  FilesPlace = Place;
}

std::string TempFolder() {
  return FilesPlace == TFilesPlace::UserData ? TempFolderInUserData() : TempFolderBesideProgram();
}

TReceiveRun::TReceiveRun(ui::TLines& Memo, std::string TempFolder)
    : FMemo(Memo), FTempFolder(std::move(TempFolder)) {}

// --- the run ------------------------------------------------------------------------------------

void TReceiveRun::GetEmail(std::string_view pop3host, std::string_view login, std::string_view pass,
                           std::string_view portNo) {
  TMemoryStream MimeStream;
  auto FMimeMsg = std::make_unique<TMimeMess>();
  auto pop3 = std::make_unique<TPOP3Send>();
  TC hook(MimeStream, FTempFolder);
  const auto status = [this](std::string_view Line) {
    if (FTest) FMemo.Add(Line);
  };
  // The folders above "temp" are missing only in a fresh user data folder; freedesktop.org's
  // base directory rules have them made private (0700).
  const auto makeFolder = [this] {
    for (size_t slash = FTempFolder.find('/', 1); slash != std::string::npos;
         slash = FTempFolder.find('/', slash + 1))
      ::mkdir(FTempFolder.substr(0, slash).c_str(), 0700);
    ::mkdir(FTempFolder.c_str(), 0777);
  };

  try {
    pop3->SetTargetHost(std::string(pop3host));
    pop3->SetUserName(std::string(login));
    pop3->SetPassword(std::string(pass));
    // TLS from the first byte, whatever the port (RFC 8314 section 3.3); never STLS.
    pop3->SetFullSSL(true);
    pop3->SetAutoTLS(false);
    pop3->Sock().SSL().SetSSLType(netloom::LT_TLSv1_2);
    if (!portNo.empty()) pop3->SetTargetPort(std::string(portNo));
    if (FOnClientCreated) FOnClientCreated(*pop3);
    // The password is never written.
    status("Try to login " + std::string(pop3host) + " " + std::string(login) + " " +
           std::string(portNo));

    if (pop3->Login()) {
      status("Login OK !");

      // The messages waiting now are the run's whole work; its loop is bounded by what the
      // server listed, never by a count alone.
      std::vector<TEntry> entries;
      // The number of each entry in the current session; 0 when it is not there.
      std::vector<int> numbers;
      bool haveUids = false;
      const int64_t ceiling = pop3->MaxMessageSize();

      pop3->List(0);
      const std::map<int, std::string> sizes = Listing(pop3->FullResult());
      pop3->Stat();
      status(std::to_string(pop3->StatCount()) + " message");
      makeFolder();
      std::map<int, std::string> uids;
      if (pop3->Uidl(0)) uids = Listing(pop3->FullResult());
      haveUids = !uids.empty() && uids.size() == sizes.size();
      for (const auto& [number, size] : sizes) {
        if (number > pop3->StatCount()) break;
        TEntry entry;
        entry.Size = SizeOf(size);
        if (haveUids) {
          const auto uid = uids.find(number);
          if (uid == uids.end()) {
            haveUids = false;
          } else {
            entry.Uid = uid->second;
          }
        }
        numbers.push_back(number);
        entries.push_back(std::move(entry));
      }
      if (!haveUids)
        for (TEntry& entry : entries)
          entry.Uid.clear();

      // After a new login: which number each entry now has. With UIDL the unique ids say so;
      // without, the server numbers the messages that are left in their old order (RFC 1939
      // section 4). Either way each one's listed size must match, or the run stops rather than
      // delete a message it did not fetch. Entries handled in a session that ended without an
      // answered QUIT are deleted again, without fetching them again.
      const auto renumber = [&]() -> bool {
        numbers.assign(entries.size(), 0);
        if (!pop3->List(0)) return false;
        const std::map<int, std::string> listed = Listing(pop3->FullResult());
        if (haveUids) {
          if (!pop3->Uidl(0)) return false;
          std::map<std::string, int> byUid;
          for (const auto& [number, uid] : Listing(pop3->FullResult()))
            byUid.emplace(uid, number);
          for (size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].Committed) continue;
            const auto found = byUid.find(entries[i].Uid);
            if (found == byUid.end()) {
              entries[i].Committed = true; // gone: removed by the last session
              continue;
            }
            numbers[i] = found->second;
          }
        } else {
          int number = 0;
          for (size_t i = 0; i < entries.size(); ++i)
            if (!entries[i].Committed) numbers[i] = ++number;
        }
        for (size_t i = 0; i < entries.size(); ++i) {
          if (numbers[i] == 0) continue;
          const auto size = listed.find(numbers[i]);
          if (size == listed.end() || SizeOf(size->second) != entries[i].Size) return false;
        }
        for (size_t i = 0; i < entries.size(); ++i) {
          entries[i].Deleted = false;
          if (numbers[i] != 0 && entries[i].Done && pop3->Dele(numbers[i]))
            entries[i].Deleted = true;
        }
        return true;
      };

      // Ends the session: the deletions are committed when QUIT was answered. When it was not,
      // the server may or may not have committed them; only unique ids can tell later. When the
      // saved parts cannot be made durable, the connection is dropped without QUIT, so that the
      // server keeps every message.
      const auto logout = [&] {
        const bool deleting = std::any_of(entries.begin(), entries.end(), [](const TEntry& Entry) {
          return Entry.Deleted && !Entry.Committed;
        });
        if (deleting && !SyncFolder(FTempFolder)) {
          pop3->Sock().CloseSocket();
          return false;
        }
        const bool committed = pop3->Logout();
        for (TEntry& entry : entries)
          if (entry.Deleted && committed) entry.Committed = true;
        return committed;
      };

      // A new session after a planned logout or a broken connection.
      const auto relogin = [&]() -> bool {
        if (!pop3->Login()) {
          status("login failed; the rest is left on the server");
          return false;
        }
        pop3->Stat();
        status(std::to_string(pop3->StatCount()) + " message");
        if (renumber()) return true;
        status("the mailbox changed under the run; the rest is left on the server");
        return false;
      };

      const int nMsg = static_cast<int>(entries.size());
      bool going = true;
      for (int n = 1; n <= nMsg && going; ++n) {
        const size_t index = static_cast<size_t>(n - 1);
        TEntry& entry = entries[index];
        status("get " + std::to_string(n) + " message");
        const int number = numbers[index];
        if (number == 0) {
          // Removed meanwhile by another client: nothing to do.
        } else if (entry.Size > ceiling) {
          status("message " + std::to_string(n) + " is too large (" + std::to_string(entry.Size) +
                 " bytes); left on the server");
        } else if (!pop3->Retr(number)) {
          const bool broken = pop3->Sock().Socket() == -1 || pop3->Sock().LastError() != 0;
          status("message " + std::to_string(n) + " could not be retrieved; left on the server");
          // A broken connection loses its deletions (no QUIT): a new session deletes again what
          // this one handled, and the run goes on with the next message.
          if (broken) going = relogin();
        } else {
          MimeStream.Clear();
          FMimeMsg->Clear();
          FMimeMsg->Lines() = pop3->FullResult();
          pop3->FullResult().Clear();
          FMimeMsg->DecodeMessage();
          status(FMimeMsg->Header().From());
          status(FMimeMsg->Header().Subject());
          TMimePart& FMimePart = FMimeMsg->MessagePart();
          FMimePart.DecomposeParts();
          hook.ResetSaveFailed();
          if (FMimePart.GetSubPartCount() == 0) {
            LoadMessageBodyPart(FMimePart, hook);
          } else {
            for (int i = 0; i < FMimePart.GetSubPartCount(); ++i)
              LoadMessageBodyPart(*FMimePart.GetSubPart(i), hook);
          }
          // The message's lines and part tree are done with once its text is in the buffer;
          // they go before the memo takes its own copy of the text, which can be as large.
          FMimeMsg->Clear();
          FMimeMsg->MessagePart().Lines().Clear();
          // The buffer's whole content, as MemoryStreamToString gives it, without a copy.
          FMemo.Add(MimeStream.DataString());
          // Emptied now, which frees its memory: one large message would hold it to the end.
          MimeStream.Clear();
          // A message whose part could not be saved stays on the server, where the next run
          // finds it again.
          if (!hook.SaveFailed()) {
            entry.Done = true;
            if (pop3->Dele(number)) {
              entry.Deleted = true;
              status("delete message");
            }
          }
        }
        if (going && n % kReloginEvery == 0) {
          if (FTest) {
            makeFolder();
            FMemo.SaveToFile(FTempFolder + "/" + std::string(kLogName));
          }
          if (logout() || haveUids) {
            going = relogin();
          } else {
            status("the server did not confirm its deletions; the rest is left on the server");
            going = false;
          }
        }
      }
      // QUIT without an answer: log in once more to delete what was handled, which the unique
      // ids tell apart from what the server did remove.
      const bool committed = logout();
      const bool pending = std::any_of(entries.begin(), entries.end(), [](const TEntry& Entry) {
        return Entry.Done && !Entry.Committed;
      });
      if (!committed && pending && haveUids && pop3->Login()) {
        if (renumber()) logout();
      }
      status("logout");
    }
  } catch (const std::exception&) {
    status("no login");
  }
  if (FTest) {
    makeFolder();
    FMemo.SaveToFile(FTempFolder + "/" + std::string(kLogName));
  }
}

} // namespace tovrel
