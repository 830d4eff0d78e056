/*
 * Start puts the window into its busy state and launches the worker; the worker's last step queues
 * a call to the event loop, where Ended joins the thread and puts the window back. FPosting
 * changes only on the window's thread. If the job is destroyed before that call runs, the
 * destructor does the waiting and FAlive turns the call into a no-op.
 */
#include "ui/post_job.h"

#include <glib.h>
#include <stdexcept>
#include <utility>

#include "ui/application.h"
#include "ui/forms.h"
#include "ui/posted_lines.h"
#include "ui/progress_text.h"
#include "ui/std_controls.h"

namespace ui {

namespace {

// How often the bar and the title show the bytes of a post in progress. A timer rather than
// posts from the worker: a send blocked on a stalled server never reports again.
constexpr unsigned kProgressEveryMs = 100;

} // namespace

TPostJob::TPostJob(TForm& Form, TButton& Button, TMemo& Memo, TProgressBar& Bar,
                   std::string BusyCaption)
    : FForm(Form), FButton(Button), FMemo(Memo), FBar(Bar), FBusyCaption(std::move(BusyCaption)) {}

TPostJob::~TPostJob() {
  *FAlive = false;
  if (FProgressTimer != 0) g_source_remove(FProgressTimer);
  // Also true when the worker has finished but Ended has not run yet; a std::thread destroyed
  // while joinable would terminate the program.
  if (FWorker.joinable()) {
    FControl->Cancel();
    FWorker.join();
  }
  if (FLines) FLines->Detach();
}

bool TPostJob::Start(TWork Work) {
  if (FPosting) return false;
  FPosting = true;
  FIdleCaption = FButton.Caption();
  FIdleTitle = FForm.Caption();
  FButton.SetCaption(FBusyCaption);
  FBar.Clear();
  FControl = std::make_shared<netloom::TTransferControl>();
  FProgressTimer = g_timeout_add(
      kProgressEveryMs,
      +[](gpointer Self) -> gboolean {
        static_cast<TPostJob*>(Self)->ShowProgress();
        return G_SOURCE_CONTINUE;
      },
      this);
  FLines = std::make_unique<TPostedLines>(FButton, FMemo.Lines());
  FWorker = std::thread(
      [this, lines = FLines.get(), control = FControl, alive = FAlive, Work = std::move(Work)] {
        std::string failure;
        try {
          Work(*lines, *control);
        } catch (const std::exception& E) {
          failure = E.what();
        }
        RunOnMainThread(FButton, [this, alive, failure] {
          // A job that went first has waited for the worker already.
          if (!*alive) return;
          Ended();
          if (!failure.empty()) throw std::runtime_error(failure);
        });
      });
  return true;
}

void TPostJob::Cancel() {
  if (FPosting) FControl->Cancel();
}

bool TPostJob::CloseQuery() {
  if (!FPosting) return true;
  FCloseAfterPost = true;
  Cancel();
  return false;
}

void TPostJob::ShowProgress() {
  const netloom::TTransferProgress Progress = FControl->Progress();
  const std::string text = TransferProgressText(Progress);
  FBar.SetFraction(TransferProgressFraction(Progress));
  FBar.SetText(text);
  // Built from the saved title, not the current one, or each tick would append another text.
  FForm.SetCaption(ProgressTitle(FIdleTitle, text));
}

void TPostJob::Ended() {
  // Queueing this call was the worker's last step, so the join is short; without it the next Start
  // would assign to a joinable thread, which terminates the program.
  FWorker.join();
  g_source_remove(FProgressTimer);
  FProgressTimer = 0;
  FPosting = false;
  FButton.SetCaption(FIdleCaption);
  FForm.SetCaption(FIdleTitle);
  FBar.Clear();
  // FPosting is already false here, so CloseQuery lets this close through.
  if (FCloseAfterPost) FForm.Close();
}

} // namespace ui
