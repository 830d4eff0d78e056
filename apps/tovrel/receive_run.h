// The receive run of the mail receiver: one pass that logs in to a POP3 mailbox over TLS,
// fetches every message that was waiting at login, writes each one's sender, subject and text
// into the memo, keeps its files in the folder "temp" (mail_folder.h), deletes the message on the
// server once it is kept, and copies the memo into "temp/log.txt".
//
// Nothing the run deletes is lost, and nothing it keeps is kept twice, wherever it is cut off:
// each message's files are staged as it is handled; before every QUIT (which makes the server
// remove the messages marked deleted, RFC 1939 section 6) the log and the staged files are made
// durable and the messages are recorded in the account's state file (account_state.h); only
// then are the files given their names. A run that finds a message recorded deletes it without
// fetching it again. That needs unique ids (UIDL); without them the run stops wherever it is in
// doubt.
//
// The run writes only through a memo's line list (ui::TLines), so it runs the same in the window
// and, in tests, over a plain list.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "apps/tovrel/mail_folder.h"
#include "net/pop3/pop3_send.h"
#include "ui/lines.h"

namespace tovrel {

// The points a run passes, in the order of one message's way: a caller may watch them (tests
// cut a run off there).
enum TRunPoint : int {
  RP_Retrieved, // a message was retrieved
  RP_Staged,    // a file of it (a part, or the message whole) was written under a scratch name
  RP_Deleted,   // DELE was answered for it
  RP_Synced,    // the batch's files and the log were written out to the disk
  RP_Recorded,  // the batch was recorded in the state file
  RP_Installed, // the batch's files were given their names
  RP_BeforeQuit,
  RP_AfterQuit
};

// Asks the run in progress in this process, if any, to stop at its next message boundary: the
// message in hand is finished, the log and the state are written, QUIT is sent. A run that
// starts while the request stands stops before its first message. Safe in a signal handler and
// from any thread.
void RequestStop();
bool StopRequested();
// Clears both requests.
void ClearStopRequest();
// RequestStop, and more: a wait of the run's connection that stalls it ends within 200 ms (the
// socket gives up, the connection is closed); a message not fetched whole stays on the server,
// what was kept is recorded and the log written. Safe from any thread.
void RequestAbort();
bool AbortRequested();

class TReceiveRun {
public:
  // Writes to Memo; keeps its files in TempFolder (made when missing).
  TReceiveRun(ui::TLines& Memo, std::string TempFolder);

  // The status switch: with it on, the run writes its status lines and the log file.
  bool Test() const { return FTest; }
  void SetTest(bool Value) { FTest = Value; }
  const std::string& TempFolder() const { return FTempFolder; }
  // Called on every POP3 client the run creates, before it is used (tests shorten time-outs).
  void SetOnClientCreated(std::function<void(netloom::TPOP3Send&)> Value) {
    FOnClientCreated = std::move(Value);
  }
  // Called before each message (the window lets its pending events in there).
  void SetOnIdle(std::function<void()> Value) { FOnIdle = std::move(Value); }
  // Called at each point of the run.
  void SetOnPoint(std::function<void(TRunPoint)> Value) { FOnPoint = std::move(Value); }
  // Progress, on the run's thread: message Message (from 1) of Count is in hand, Received of its
  // Size bytes (the size the server listed) have arrived. Called when a message is requested
  // and then, while it arrives, at most every 100 ms.
  using TProgress = std::function<void(int Message, int Count, int64_t Received, int64_t Size)>;
  void SetOnProgress(TProgress Value) { FOnProgress = std::move(Value); }

  // One whole run; returns when it has ended. Every failure is reported in the memo.
  void GetEmail(std::string_view pop3host, std::string_view login, std::string_view pass,
                std::string_view portNo);

private:
  friend class TRun;

  ui::TLines& FMemo;
  std::string FTempFolder;
  bool FTest = false;
  std::function<void(netloom::TPOP3Send&)> FOnClientCreated;
  std::function<void()> FOnIdle;
  std::function<void(TRunPoint)> FOnPoint;
  TProgress FOnProgress;
};

} // namespace tovrel
