// The mail receiver's folder: where it is, what names its files may take, and how a file gets
// there so that a run cut off at any moment leaves neither a partial file nor a second copy.
//
// The folder holds the parts saved under their own names, the memo's copy log.txt (earlier
// program sessions' copies as "log (2).txt", "log (3).txt", ...), every message whole in the
// Maildir "Maildir", one state file per account (".tovrel-state-..."), and, while a run is under
// way, its scratch files (".tovrel-tmp-..."). No part name begins with '.', so the hidden names
// are the receiver's own.
//
// Every file is written first under a scratch name (a part) or in Maildir/tmp (the message),
// and only given its own name when its message is committed (Install): a part name seen in the
// folder always holds the whole part. Everything is opened relative to the folder with
// O_NOFOLLOW, so that a link planted in the folder is never followed; files are created 0600 and
// folders 0700. While a TMailFolder is open it holds an exclusive lock on the folder: a second
// run, in this program or another, finds it Busy.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "net/base/string_list.h"

namespace tovrel {

// --- where the folder is ------------------------------------------------------------------------

// The folder "temp" in the folder of the running program's file (not the working directory).
std::string TempFolderBesideProgram();

// The folder "temp" in the user's data folder: $XDG_DATA_HOME/tovrel/temp, or
// ~/.local/share/tovrel/temp when XDG_DATA_HOME is unset, empty or relative (freedesktop.org's
// base directory rules). An installed copy keeps its files there: the folder of an installed
// program (/usr/bin) is not writable for its users. Falls back to TempFolderBesideProgram() when
// no home folder is known.
std::string TempFolderInUserData();

// Where the receiver keeps its files; beside the program unless an installed start-up says
// otherwise.
enum class TFilesPlace { BesideProgram, UserData };
void SetFilesPlace(TFilesPlace Place);
std::string TempFolder();

// --- names -------------------------------------------------------------------------------------

// A part's file name made safe to create and honest to show: '/' (which only a caller that did
// not reduce the name to its last component leaves in it) and control bytes (C0, DEL, and C1
// written in UTF-8) and the Unicode controls that reorder text (U+202A-U+202E, U+2066-U+2069,
// which make "invoice\u202Efdp.exe" show as "invoiceexe.pdf") become '_'; a leading '.' becomes
// '_', so that no part is hidden; "", "." and ".." become "attachment"; a name longer than a file
// system takes is cut at a UTF-8 boundary, keeping its extension.
std::string SafeFileName(std::string Name);
// "name.ext" -> "name (n).ext"; a name without extension, or one that begins with its only dot,
// gets the number at its end.
std::string NumberedName(const std::string& Name, int Number);
// Whether Name is one of the scratch names the folder gives its staged files.
bool IsScratchName(std::string_view Name);
// Whether Name is the log's, "log.txt", in any case: on a FAT or exFAT stick "LOG.TXT" is the
// same file.
bool IsLogName(std::string_view Name);

// The log's own name in the folder.
inline constexpr std::string_view kLogName = "log.txt";

// A file written under a scratch name, waiting for its message to be committed.
struct TStagedFile {
  enum TKind { SF_Part, SF_Maildir };
  TKind Kind = SF_Part;
  // SF_Part: the scratch file's name in the folder; SF_Maildir: the file's unique name in
  // Maildir/tmp, which it keeps in Maildir/new.
  std::string Scratch;
  // SF_Part: the name wanted, already made safe; empty for SF_Maildir.
  std::string Name;
};

class TMailFolder {
public:
  explicit TMailFolder(std::string Path);
  // Closes the folder, which releases its lock.
  ~TMailFolder();
  TMailFolder(const TMailFolder&) = delete;
  TMailFolder& operator=(const TMailFolder&) = delete;

  // Makes the folder when it is missing (0700, with any missing parents 0700 as well), and the
  // Maildir in it, opens both and takes the folder's lock. False when that fails: Busy() when
  // another run holds the lock, otherwise Error() tells why.
  bool Open();
  bool Busy() const { return FBusy; }
  const std::string& Path() const { return FPath; }
  // Why the last call that failed failed: what it did, the file, and the system's reason.
  const std::string& Error() const { return FError; }

  // --- staging -----------------------------------------------------------------------------------

  // Writes Bytes into a new scratch file to be installed as Name (made safe by the caller).
  bool StagePart(std::string_view Bytes, const std::string& Name, TStagedFile& Staged);
  // Writes a message into Maildir/tmp under a unique name (the Maildir convention's
  // "time.MusecPpidQn.host"): each line followed by CR LF.
  bool StageMaildir(const netloom::TStringList& Lines, TStagedFile& Staged);
  // Removes a staged file that will not be installed.
  void Discard(const TStagedFile& Staged);
  // Gives a staged file its own name: a part the first free one of Name, "name (2)", ... (never
  // the log's); the Maildir copy its place in Maildir/new. A part is linked under its name, so
  // that no file is ever replaced (renamed without replacing on a file system without links).
  // A file installed already, by a run cut off before it removed the scratch name, is not
  // installed twice. Given gets the name given (empty when it was installed before).
  bool Install(const TStagedFile& Staged, std::string& Given);
  // Removes the scratch files and the files of Maildir/tmp that Keep does not name: what a run
  // that was cut off left behind.
  void RemoveStrays(const std::set<std::string>& Keep);

  // --- durability --------------------------------------------------------------------------------

  // Writes out everything written to the folder's file system so far (syncfs): one call makes
  // a whole batch of staged files durable.
  bool Sync();
  // Makes the names given since the last Sync durable: the folder and Maildir/new are synced.
  bool SyncNames();

  // --- whole files of the receiver's own -----------------------------------------------------

  // Replaces the file Name by Bytes atomically and durably: a scratch file, synced, renamed over
  // Name, then the folder synced.
  bool Replace(const std::string& Name, std::string_view Bytes);
  // The bytes of the file Name; false when it is missing (Error() empty) or cannot be read.
  bool Read(const std::string& Name, std::string& Bytes);
  // The names of the folder's files that begin with Prefix.
  std::vector<std::string> Names(std::string_view Prefix);

  // --- the log -----------------------------------------------------------------------------------

  // Writes Text into a scratch file for the log; Sync makes it durable.
  bool StageLog(std::string_view Text, std::string& Scratch);
  // Renames the staged log over log.txt. The first time in a program session (a process) that
  // a log is installed in this folder, an earlier log.txt is kept first as the first free of
  // "log (2).txt", "log (3).txt", ...: its texts belong to messages already deleted.
  bool InstallLog(const std::string& Scratch);
  // StageLog, the scratch file synced, InstallLog, and the folder synced.
  bool WriteLog(std::string_view Text);

private:
  bool Fail(std::string What, std::string_view Name, int ErrorNumber);
  // A new file of the folder (or of Maildir/tmp) under a fresh scratch name; -1 on failure.
  int CreateScratch(int Folder, std::string& Name);
  // Writes Bytes into a new scratch file of the folder, synced first when Durable; What names
  // the file in an error.
  bool WriteScratch(std::string_view Bytes, bool Durable, std::string_view What,
                    std::string& Scratch);
  bool LinkUnique(const std::string& Scratch, const std::string& Name, std::string& Given);

  std::string FPath;
  std::string FError;
  bool FBusy = false;
  int FFolder = -1;
  int FMaildirTmp = -1;
  int FMaildirNew = -1;
};

} // namespace tovrel
