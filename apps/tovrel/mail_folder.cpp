#include "apps/tovrel/mail_folder.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <pwd.h>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <tuple>
#include <unistd.h>
#include <utility>

#include "net/base/text_util.h"

namespace tovrel {

namespace {

// File systems take names of at most 255 bytes; a long name is cut to this many, which leaves
// room for a " (n)" that makes it unique.
constexpr size_t kNameMax = 240;
// A name's extension counts as one when it is at most this long; a longer "extension" is text.
constexpr size_t kExtensionMax = 32;
// What a named part whose name leaves nothing after its directory is saved as.
constexpr std::string_view kFallbackName = "attachment";
// The receiver's scratch files in the folder; no part name begins with '.'.
constexpr std::string_view kScratchPrefix = ".tovrel-tmp-";
constexpr std::string_view kMaildir = "Maildir";
// Files and folders are the user's alone: they hold mail.
constexpr mode_t kFileMode = 0600;
constexpr mode_t kFolderMode = 0700;

// The length of the UTF-8 prefix of Text that is at most Limit bytes long and does not end in
// the middle of a character.
size_t Utf8Cut(std::string_view Text, size_t Limit) {
  if (Text.size() <= Limit) return Text.size();
  size_t cut = Limit;
  while (cut > 0 && (static_cast<unsigned char>(Text[cut]) & 0xC0) == 0x80)
    --cut;
  return cut;
}

// How many bytes at Name[At] make a character that must not stand in a name: '/', a C0 control
// or DEL (1), a C1 control in UTF-8 (2), a bidirectional embedding, override or isolate (3); 0 for
// anything else.
size_t ControlLength(std::string_view Name, size_t At) {
  const auto byte = [&](size_t I) { return static_cast<unsigned char>(Name[I]); };
  const unsigned char c = byte(At);
  if (c < 0x20 || c == 0x7F || c == '/') return 1;
  // U+0080-U+009F: C2 80 - C2 9F.
  if (c == 0xC2 && At + 1 < Name.size() && byte(At + 1) >= 0x80 && byte(At + 1) <= 0x9F) return 2;
  if (c == 0xE2 && At + 2 < Name.size()) {
    // U+202A-U+202E: E2 80 AA - E2 80 AE; U+2066-U+2069: E2 81 A6 - E2 81 A9.
    const unsigned char b1 = byte(At + 1), b2 = byte(At + 2);
    if (b1 == 0x80 && b2 >= 0xAA && b2 <= 0xAE) return 3;
    if (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9) return 3;
  }
  return 0;
}

bool WriteAll(int Fd, std::string_view Bytes) {
  while (!Bytes.empty()) {
    const ssize_t wrote = ::write(Fd, Bytes.data(), Bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      if (wrote == 0) errno = EIO;
      return false;
    }
    Bytes.remove_prefix(static_cast<size_t>(wrote));
  }
  return true;
}

// The host name for a Maildir file name, with '/' and ':' written as the convention asks
// ("\057", "\072"): a name holds no '/', and ':' begins its flags.
std::string MaildirHost() {
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') return "localhost";
  std::string result;
  for (const char* c = host; *c != '\0'; ++c) {
    if (*c == '/')
      result += "\\057";
    else if (*c == ':')
      result += "\\072";
    else
      result += *c;
  }
  return result;
}

// The folders whose earlier log this process has kept: a program session keeps it once. The
// path goes with the identity, which a removed folder's successor may take over.
std::mutex KeptLogsMutex;
std::set<std::tuple<dev_t, ino_t, std::string>> KeptLogs;

TFilesPlace FilesPlace = TFilesPlace::BesideProgram;

} // namespace

// --- where the folder is ------------------------------------------------------------------------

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

void SetFilesPlace(TFilesPlace Place) {
  FilesPlace = Place;
}

std::string TempFolder() {
  return FilesPlace == TFilesPlace::UserData ? TempFolderInUserData() : TempFolderBesideProgram();
}

// --- names -------------------------------------------------------------------------------------

std::string SafeFileName(std::string Name) {
  std::string safe;
  safe.reserve(Name.size());
  for (size_t i = 0; i < Name.size();) {
    if (const size_t control = ControlLength(Name, i)) {
      safe += '_';
      i += control;
    } else {
      safe += Name[i++];
    }
  }
  Name = std::move(safe);
  if (Name.empty() || Name == "." || Name == "..") return std::string(kFallbackName);
  if (Name.front() == '.') Name.front() = '_';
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

std::string NumberedName(const std::string& Name, int Number) {
  const size_t dot = Name.rfind('.');
  const std::string suffix = " (" + std::to_string(Number) + ")";
  if (dot == std::string::npos || dot == 0 || Name.size() - dot > kExtensionMax)
    return Name + suffix;
  return Name.substr(0, dot) + suffix + Name.substr(dot);
}

bool IsScratchName(std::string_view Name) {
  if (!Name.starts_with(kScratchPrefix) || Name.size() == kScratchPrefix.size()) return false;
  for (const char c : Name.substr(kScratchPrefix.size()))
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

bool IsLogName(std::string_view Name) {
  return netloom::SameText(Name, kLogName);
}

// --- the folder ----------------------------------------------------------------------------------

TMailFolder::TMailFolder(std::string Path) : FPath(std::move(Path)) {}

TMailFolder::~TMailFolder() {
  for (const int fd : {FMaildirTmp, FMaildirNew, FFolder})
    if (fd >= 0) ::close(fd);
}

bool TMailFolder::Fail(std::string What, std::string_view Name, int ErrorNumber) {
  FError = std::move(What);
  if (!Name.empty()) FError.append(" ").append(FPath).append("/").append(Name);
  FError.append(": ").append(std::strerror(ErrorNumber));
  errno = ErrorNumber;
  return false;
}

bool TMailFolder::Open() {
  FBusy = false;
  FError.clear();
  // The folders above "temp" are missing only in a fresh user data folder; freedesktop.org's
  // base directory rules have them made private (0700), like the folder itself.
  for (size_t slash = FPath.find('/', 1); slash != std::string::npos;
       slash = FPath.find('/', slash + 1))
    ::mkdir(FPath.substr(0, slash).c_str(), kFolderMode);
  if (::mkdir(FPath.c_str(), kFolderMode) != 0 && errno != EEXIST)
    return Fail("cannot make the folder", "", errno);
  FFolder = ::open(FPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (FFolder < 0) return Fail("cannot open the folder", "", errno);
  // One run at a time owns the folder: two would pick the same free names and each remove the
  // other's scratch files as strays.
  if (::flock(FFolder, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    FBusy = error == EWOULDBLOCK;
    return Fail("cannot lock the folder", "", error);
  }
  std::string maildir(kMaildir);
  if (::mkdirat(FFolder, maildir.c_str(), kFolderMode) != 0 && errno != EEXIST)
    return Fail("cannot make the folder", maildir, errno);
  const int box =
      ::openat(FFolder, maildir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (box < 0) return Fail("cannot open the folder", maildir, errno);
  bool made = true;
  int error = 0;
  for (const char* sub : {"tmp", "new", "cur"})
    if (::mkdirat(box, sub, kFolderMode) != 0 && errno != EEXIST) made = false, error = errno;
  FMaildirTmp = ::openat(box, "tmp", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (FMaildirTmp < 0 && made) made = false, error = errno;
  FMaildirNew = ::openat(box, "new", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (FMaildirNew < 0 && made) made = false, error = errno;
  ::close(box);
  if (!made) return Fail("cannot make the Maildir", maildir, error);
  return true;
}

// --- staging
// ---------------------------------------------------------------------------------------

int TMailFolder::CreateScratch(int Folder, std::string& Name) {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 random{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    Name = std::string(kScratchPrefix);
    for (int i = 0; i < 12; ++i)
      Name += kLetters[random() % (sizeof kLetters - 1)];
    const int fd = ::openat(Folder, Name.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

namespace {

// Starts writing the file's data out now, without waiting: the sync before the next logout then
// finds little left to do, and the disk works while the next messages arrive. Only a hint; the
// sync is what makes the data durable.
void StartWriteOut(int Fd) {
  ::sync_file_range(Fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

} // namespace

bool TMailFolder::WriteScratch(std::string_view Bytes, bool Durable, std::string_view What,
                               std::string& Scratch) {
  const int fd = CreateScratch(FFolder, Scratch);
  if (fd < 0) return Fail("cannot create a file in", "", errno);
  bool written = WriteAll(fd, Bytes) && (!Durable || ::fdatasync(fd) == 0);
  if (written && !Durable) StartWriteOut(fd);
  int error = errno;
  if (::close(fd) != 0 && written) written = false, error = errno;
  if (written) return true;
  ::unlinkat(FFolder, Scratch.c_str(), 0);
  return Fail("cannot write", What, error);
}

bool TMailFolder::StagePart(std::string_view Bytes, const std::string& Name, TStagedFile& Staged) {
  Staged = TStagedFile{TStagedFile::SF_Part, {}, Name};
  return WriteScratch(Bytes, false, Name, Staged.Scratch);
}

bool TMailFolder::StageMaildir(const netloom::TStringList& Lines, TStagedFile& Staged) {
  // The Maildir convention's unique name: seconds, microseconds, process and a count of this
  // process's deliveries, and the host.
  static const std::string host = MaildirHost();
  static unsigned long deliveries = 0;
  Staged = TStagedFile{TStagedFile::SF_Maildir, {}, {}};
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    timeval now{};
    ::gettimeofday(&now, nullptr);
    Staged.Scratch = std::to_string(now.tv_sec) + ".M" + std::to_string(now.tv_usec) + "P" +
                     std::to_string(::getpid()) + "Q" + std::to_string(++deliveries) + "." + host;
    fd = ::openat(FMaildirTmp, Staged.Scratch.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode);
    if (fd < 0 && errno != EEXIST) break;
  }
  const std::string where = std::string(kMaildir) + "/tmp/" + Staged.Scratch;
  if (fd < 0) return Fail("cannot create", where, errno);
  // The lines as retrieved, each ended by CR LF again, gathered into pieces of about 64 KiB; a
  // line that long goes out from where it is.
  constexpr size_t kPiece = 64 * 1024;
  std::string piece;
  piece.reserve(kPiece + 1024);
  bool written = true;
  for (const std::string& line : Lines) {
    if (line.size() >= kPiece) {
      written = WriteAll(fd, piece) && WriteAll(fd, line) && WriteAll(fd, "\r\n");
      piece.clear();
    } else {
      piece.append(line).append("\r\n");
      if (piece.size() >= kPiece) {
        written = WriteAll(fd, piece);
        piece.clear();
      }
    }
    if (!written) break;
  }
  written = written && WriteAll(fd, piece);
  if (written) StartWriteOut(fd);
  int error = errno;
  if (::close(fd) != 0 && written) written = false, error = errno;
  if (written) return true;
  ::unlinkat(FMaildirTmp, Staged.Scratch.c_str(), 0);
  return Fail("cannot write", where, error);
}

void TMailFolder::Discard(const TStagedFile& Staged) {
  if (Staged.Scratch.empty()) return;
  ::unlinkat(Staged.Kind == TStagedFile::SF_Part ? FFolder : FMaildirTmp, Staged.Scratch.c_str(),
             0);
}

bool TMailFolder::LinkUnique(const std::string& Scratch, const std::string& Name,
                             std::string& Given) {
  for (int number = 1; number < INT_MAX; ++number) {
    const std::string candidate = number == 1 ? Name : NumberedName(Name, number);
    if (IsLogName(candidate)) continue;
    if (::linkat(FFolder, Scratch.c_str(), FFolder, candidate.c_str(), 0) == 0) {
      ::unlinkat(FFolder, Scratch.c_str(), 0);
      Given = candidate;
      return true;
    }
    if (errno == EEXIST) continue;
    // A file system without hard links (FAT, exFAT): rename, which refuses to replace with
    // RENAME_NOREPLACE.
    if (errno == EPERM || errno == EOPNOTSUPP || errno == ENOTSUP || errno == EMLINK) {
      if (::renameat2(FFolder, Scratch.c_str(), FFolder, candidate.c_str(), RENAME_NOREPLACE) ==
          0) {
        Given = candidate;
        return true;
      }
      if (errno == EEXIST) continue;
    }
    return Fail("cannot save", candidate, errno);
  }
  return Fail("cannot save", Name, EEXIST);
}

bool TMailFolder::Install(const TStagedFile& Staged, std::string& Given) {
  Given.clear();
  if (Staged.Kind == TStagedFile::SF_Maildir) {
    const std::string where = std::string(kMaildir) + "/new/" + Staged.Scratch;
    if (::renameat(FMaildirTmp, Staged.Scratch.c_str(), FMaildirNew, Staged.Scratch.c_str()) == 0) {
      Given = where;
      return true;
    }
    // Gone from tmp: moved by an earlier attempt.
    if (errno == ENOENT) return true;
    return Fail("cannot move into", where, errno);
  }
  struct stat scratch {};
  if (::fstatat(FFolder, Staged.Scratch.c_str(), &scratch, AT_SYMLINK_NOFOLLOW) != 0) {
    // Gone: installed by an earlier attempt that renamed it.
    if (errno == ENOENT) return true;
    return Fail("cannot read", Staged.Scratch, errno);
  }
  // A second link: an earlier attempt gave it its name and was cut off before it removed the
  // scratch name.
  if (scratch.st_nlink > 1) {
    ::unlinkat(FFolder, Staged.Scratch.c_str(), 0);
    return true;
  }
  return LinkUnique(Staged.Scratch, Staged.Name, Given);
}

void TMailFolder::RemoveStrays(const std::set<std::string>& Keep) {
  for (const int folder : {FFolder, FMaildirTmp}) {
    const int fd = ::dup(folder);
    if (fd < 0) continue;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      ::close(fd);
      continue;
    }
    ::rewinddir(dir);
    std::vector<std::string> strays;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (folder == FFolder && !name.starts_with(kScratchPrefix)) continue;
      if (!Keep.count(std::string(name))) strays.emplace_back(name);
    }
    ::closedir(dir);
    for (const std::string& name : strays)
      ::unlinkat(folder, name.c_str(), 0);
  }
}

// --- durability
// --------------------------------------------------------------------------------------

bool TMailFolder::Sync() {
  if (::syncfs(FFolder) != 0) return Fail("cannot write out the folder", "", errno);
  return true;
}

bool TMailFolder::SyncNames() {
  if (::fsync(FFolder) != 0) return Fail("cannot write out the folder", "", errno);
  if (::fsync(FMaildirNew) != 0) return Fail("cannot write out", "Maildir/new", errno);
  return true;
}

// --- whole files of the receiver's own
// ---------------------------------------------------------------

bool TMailFolder::Replace(const std::string& Name, std::string_view Bytes) {
  std::string scratch;
  if (!WriteScratch(Bytes, true, Name, scratch)) return false;
  if (::renameat(FFolder, scratch.c_str(), FFolder, Name.c_str()) != 0) {
    const int error = errno;
    ::unlinkat(FFolder, scratch.c_str(), 0);
    return Fail("cannot write", Name, error);
  }
  if (::fsync(FFolder) != 0) return Fail("cannot write out the folder", "", errno);
  return true;
}

bool TMailFolder::Read(const std::string& Name, std::string& Bytes) {
  Bytes.clear();
  FError.clear();
  const int fd = ::openat(FFolder, Name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    return Fail("cannot open", Name, errno);
  }
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int error = errno;
      ::close(fd);
      return Fail("cannot read", Name, error);
    }
    if (got == 0) break;
    Bytes.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  return true;
}

std::vector<std::string> TMailFolder::Names(std::string_view Prefix) {
  std::vector<std::string> names;
  const int fd = ::dup(FFolder);
  if (fd < 0) return names;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return names;
  }
  ::rewinddir(dir);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name.starts_with(Prefix) && name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

// --- the log
// -------------------------------------------------------------------------------------------

bool TMailFolder::StageLog(std::string_view Text, std::string& Scratch) {
  return WriteScratch(Text, false, kLogName, Scratch);
}

bool TMailFolder::InstallLog(const std::string& Scratch) {
  const std::string log(kLogName);
  struct stat folder {};
  if (::fstat(FFolder, &folder) != 0) return Fail("cannot read the folder", "", errno);
  {
    std::lock_guard lock(KeptLogsMutex);
    if (!KeptLogs.count({folder.st_dev, folder.st_ino, FPath})) {
      struct stat earlier {};
      const bool found = ::fstatat(FFolder, log.c_str(), &earlier, AT_SYMLINK_NOFOLLOW) == 0;
      if (!found && errno != ENOENT) return Fail("cannot read", log, errno);
      // Linked, not copied: the earlier log keeps its bytes under the new name at no cost. One
      // that has a second name already was kept by a session cut off before it wrote its own.
      if (found && earlier.st_nlink == 1) {
        std::string kept;
        for (int number = 2; number < INT_MAX; ++number) {
          kept = NumberedName(log, number);
          if (::linkat(FFolder, log.c_str(), FFolder, kept.c_str(), 0) == 0) break;
          if (errno == EEXIST) continue;
          if (errno == EPERM || errno == EOPNOTSUPP || errno == ENOTSUP || errno == EMLINK) {
            // No links: the earlier log moves to its new name.
            if (::renameat2(FFolder, log.c_str(), FFolder, kept.c_str(), RENAME_NOREPLACE) == 0)
              break;
            if (errno == EEXIST) continue;
          }
          return Fail("cannot keep the earlier log as", kept, errno);
        }
      }
      KeptLogs.insert({folder.st_dev, folder.st_ino, FPath});
    }
  }
  // rename replaces a link planted as log.txt instead of following it.
  if (::renameat(FFolder, Scratch.c_str(), FFolder, log.c_str()) != 0) {
    const int error = errno;
    ::unlinkat(FFolder, Scratch.c_str(), 0);
    return Fail("cannot write", log, error);
  }
  return true;
}

bool TMailFolder::WriteLog(std::string_view Text) {
  std::string scratch;
  if (!WriteScratch(Text, true, kLogName, scratch) || !InstallLog(scratch)) return false;
  if (::fsync(FFolder) != 0) return Fail("cannot write out the folder", "", errno);
  return true;
}

} // namespace tovrel
