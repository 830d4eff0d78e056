// The mail receiver's window: the POP3 server, port, user name and password, the receive button
// that runs the whole receive run, the memo that shows the run's lines and, below them, the bar
// that shows the message in hand.
//
// The run goes on a worker thread of its own, so that the window repaints, moves and takes
// input while it lasts; the memo shows each line as it comes (ui::TPostedLines), the bar and the
// title which message of how many is in hand and its kilobytes. While a run lasts the button
// reads 中止 and stops it.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <thread>

#include "ui/check_box.h"
#include "ui/forms.h"
#include "ui/posted_lines.h"
#include "ui/secret_store.h"
#include "ui/std_controls.h"

namespace tovrel {

class TForm1 : public ui::TForm {
public:
  TForm1();
  // Waits for a run in progress, after asking it to stop.
  ~TForm1() override;

  ui::TButton POP3btn{*this, "POP3btn"};
  ui::TMemo Memo1{*this, "Memo1"};
  ui::TLabeledEdit Password{*this, "Password"};
  ui::TLabeledEdit Port{*this, "Port"};
  ui::TLabeledEdit User{*this, "User"};
  ui::TLabeledEdit POP3Server{*this, "POP3Server"};
  // Whether the password is kept in the desktop's Secret Service for the account (server, port,
  // user): ticked at a click, the typed password is stored; cleared, the stored one is removed.
  ui::TCheckBox SavePassword{*this, "SavePassword"};
  ui::TProgressBar ProgressBar1{*this, "ProgressBar1"};

  // The receive button: switches the status lines on and starts the receive run with the
  // fields' texts as typed; while a run lasts, stops it (RequestStopRun).
  void POP3btnClick(ui::TComponent& Sender);
  // Starts one receive run (see receive_run.h) on the worker thread and returns; a run that is
  // under way already is not started twice.
  void GetEmail(std::string_view pop3host, std::string_view login, std::string_view pass,
                std::string_view portNo);
  // Stops the run in progress: at its next message boundary (the message in hand is finished,
  // the log and the state written, QUIT sent), and a wait that still stalls it a second later
  // ends then (the socket gives up; a message not fetched whole stays on the server).
  void RequestStopRun();
  // Whether a run is under way.
  bool Running() const { return FRunning; }
  // Closes the window, or, while a run is under way, stops it as RequestStopRun does and closes
  // the window once the run has ended. A closed window ends the program.
  void RequestClose();

private:
  // Keeps the server, port and user, and whether SavePassword is ticked, in settings.ini
  // (ui/settings.h) for the next start; the password is never written there.
  void RememberFields();
  // The account the password belongs to in the Secret Service (ui/secret_store.h).
  ui::TSecretAccount PasswordAccount() const;
  // On the event loop's thread once the worker is done.
  void RunEnded();
  // The run's progress in the bar and the window's title.
  void ShowProgress(int Message, int Count, int64_t Received, int64_t Size);

  bool FRunning = false;
  bool FCloseAfterRun = false;
  std::string FIdleCaption; // the button's caption between runs
  std::string FIdleTitle;   // the window's title between runs
  std::unique_ptr<ui::TPostedLines> FLines;
  std::thread FWorker;
  unsigned FAbortTimer = 0; // the second after a stop, before stalled waits give up
  // False once the window is gone: the worker's last call to the event loop may come after.
  std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

// The main window, created at start-up and owned by the application.
extern TForm1* Form1;
// The status switch: the receive button switches it on, nothing switches it off.
extern bool test;

} // namespace tovrel
