// The receive run of the mail receiver: one pass that logs in to a POP3 mailbox over TLS,
// fetches every message that was waiting at login, writes each one's sender, subject and text
// into the memo, saves every part that carries a file name into the folder "temp", deletes the
// message on the server once it is handled, and copies the memo into "temp/log.txt".
//
// The run writes only through a memo's line list (ui::TLines), so it runs the same in the window
// and, in tests, over a plain list.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "net/base/stream.h"
#include "net/mime/mime_part.h"
#include "net/pop3/pop3_send.h"
#include "ui/lines.h"

namespace tovrel {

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

// All bytes of the stream, from its first to its size, whatever its position.
std::string MemoryStreamToString(netloom::TMemoryStream& aMemoryStream);

class TReceiveRun {
public:
  // Writes to Memo; saves parts and the log in TempFolder (created when missing).
  TReceiveRun(ui::TLines& Memo, std::string TempFolder);

  // The status switch: with it on, the run writes its status lines and the log file.
  bool Test() const { return FTest; }
  void SetTest(bool Value) { FTest = Value; }
  const std::string& TempFolder() const { return FTempFolder; }
  // Called on every POP3 client the run creates, before it is used (tests shorten time-outs).
  void SetOnClientCreated(std::function<void(netloom::TPOP3Send&)> Value) {
    FOnClientCreated = std::move(Value);
  }

  // One whole run; returns when it has ended. Only a failure to write the log file escapes, as
  // netloom::EFileError.
  void GetEmail(std::string_view pop3host, std::string_view login, std::string_view pass,
                std::string_view portNo);

private:
  ui::TLines& FMemo;
  std::string FTempFolder;
  bool FTest = false;
  std::function<void(netloom::TPOP3Send&)> FOnClientCreated;
};

} // namespace tovrel
