// A window's post on a worker thread of its own, so that the window repaints, moves and takes
// input while it lasts: the memo gets the post's lines through TPostedLines, the progress bar and
// the title the bytes sent and received (read every 100 ms from the post's TTransferControl), and
// the post button reads BusyCaption and cancels the post. Everything the post needs from the
// window is read before Start, on the window's thread.
//
//   ui::TPostJob FJob{*this, Button1, Memo1, ProgressBar1, "キャンセル"};   // after the controls
//   ...
//   FJob.Start([token](ui::TLines& Lines, netloom::TTransferControl& Control) {
//     PostNotify(token, ..., Lines, ..., &Control);
//   });
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "net/http/transfer_control.h"
#include "ui/lines.h"

namespace ui {

class TButton;
class TForm;
class TMemo;
class TPostedLines;
class TProgressBar;

class TPostJob {
public:
  // Work runs on the worker: it writes to Lines (a copy of the memo's, each change made again on
  // the memo) and attaches its requests to Control. What it throws is shown in a message box
  // once it has ended, as for any event that fails.
  using TWork = std::function<void(TLines& Lines, netloom::TTransferControl& Control)>;

  // The controls must outlive the job: declare it after them.
  TPostJob(TForm& Form, TButton& Button, TMemo& Memo, TProgressBar& Bar, std::string BusyCaption);
  // Cancels a post in progress and waits for its worker; the lines it queued last go nowhere.
  ~TPostJob();
  TPostJob(const TPostJob&) = delete;
  TPostJob& operator=(const TPostJob&) = delete;

  // Whether a post is under way.
  bool Posting() const { return FPosting; }
  // Starts Work on the worker; false, and nothing started, while a post is under way.
  bool Start(TWork Work);
  // Ends the post in progress at once (TTransferControl::Cancel).
  void Cancel();
  // For the form's OnCloseQuery: true when the window may close now; during a post, false, and
  // the post is cancelled and the window closed once the worker is done.
  bool CloseQuery();

private:
  // On the window's thread once the worker is done.
  void Ended();
  // The post's bytes so far in the bar and the title.
  void ShowProgress();

  TForm& FForm;
  TButton& FButton;
  TMemo& FMemo;
  TProgressBar& FBar;
  std::string FBusyCaption;
  bool FPosting = false;
  bool FCloseAfterPost = false;
  std::string FIdleCaption; // the button's caption between posts
  std::string FIdleTitle;   // the window's title between posts
  std::unique_ptr<TPostedLines> FLines;
  std::shared_ptr<netloom::TTransferControl> FControl;
  std::thread FWorker;
  unsigned FProgressTimer = 0; // the bar's and title's timer while a post lasts
  // False once the job is gone: the worker's last call to the event loop may come after.
  std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

} // namespace ui
