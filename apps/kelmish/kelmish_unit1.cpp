#include "apps/kelmish/kelmish_unit1.h"

#include <glib.h>
#include <stdexcept>

#include "ui/application.h"
#include "ui/dialogs.h"
#include "ui/progress_text.h"
#include "ui/secret_store.h"
#include "ui/settings.h"

namespace kelmish {

TForm1* Form1 = nullptr;

namespace {

// The window's place and size and whether the token is kept, as named in settings.ini; never
// the token or the message.
constexpr const char* kProgram = "kelmish";
// How often the bar and the title show the bytes of a post in progress.
constexpr unsigned kProgressEveryMs = 100;

// The token has one account: the program's.
ui::TSecretAccount TokenAccount() {
  return {kProgram, {}};
}

} // namespace

TForm1::TForm1() : TForm("TForm1") {
  ui::RestoreBounds(ui::TSettings(kProgram), *this);
  FIdleCaption = Button1.Caption();
  FIdleTitle = Caption();
  // The token, when the user asked for it to be kept and the Secret Service has it.
  {
    const ui::TSettings settings(kProgram);
    SaveToken.SetChecked(settings.Get(ClassName(), SaveToken.Name(), "false") == "true");
  }
  if (SaveToken.Checked())
    if (const auto stored = ui::LookupSecret(TokenAccount())) AccessToken.SetText(*stored);
  Button1.SetOnClick([this](ui::TComponent& Sender) { Button1Click(Sender); });
  // A close during a post cancels it; the window closes once the worker is done.
  SetOnCloseQuery([this] {
    RememberBounds();
    RememberFields();
    if (!FPosting) return true;
    FCloseAfterPost = true;
    CancelPost();
    return false;
  });
}

TForm1::~TForm1() {
  *FAlive = false;
  if (FProgressTimer != 0) g_source_remove(FProgressTimer);
  if (FWorker.joinable()) {
    FControl->Cancel();
    FWorker.join();
  }
  // The lines the worker queued last go nowhere now.
  if (FLines) FLines->Detach();
}

void TForm1::RememberBounds() {
  ui::TSettings settings(kProgram);
  ui::RememberBounds(settings, *this);
  settings.Save();
}

void TForm1::RememberFields() {
  ui::TSettings settings(kProgram);
  settings.Set(ClassName(), SaveToken.Name(), SaveToken.Checked() ? "true" : "false");
  settings.Save();
}

void TForm1::Button1Click(ui::TComponent&) {
  if (FPosting) {
    CancelPost();
    return;
  }
  std::string token = AccessToken.Text();
  try {
    CheckToken(token);
  } catch (const ETokenError& E) {
    ui::MessageDlg(E.what(), ui::MT_ERROR);
    return;
  }
  // Only a token that can be sent is kept (or, with the box cleared, the kept one removed).
  RememberFields();
  ui::RememberSecret(TokenAccount(), "kelmish: LINE notify token", token, SaveToken.Checked());
  FPosting = true;
  Button1.SetCaption(PostCancelCaption);
  ProgressBar1.Clear();
  FControl = std::make_shared<netloom::TTransferControl>();
  // The bar and the title follow the bytes every 100 ms while the worker counts them.
  FProgressTimer = g_timeout_add(
      kProgressEveryMs,
      +[](gpointer Self) -> gboolean {
        static_cast<TForm1*>(Self)->ShowProgress();
        return G_SOURCE_CONTINUE;
      },
      this);
  // The worker writes to a copy of the memo's lines; each change reaches the memo on this
  // thread.
  FLines = std::make_unique<ui::TPostedLines>(Button1, Memo1.Lines());
  FWorker = std::thread([this, lines = FLines.get(), control = FControl, alive = FAlive,
                         token = std::move(token), message = Message.Text(), url = FEndpoint] {
    std::string failure;
    try {
      // A failed post says why in the memo's last line.
      std::string Why;
      if (!PostNotify(token, message, *lines, url, &Why, control.get()))
        lines->Add(std::string(PostFailedPrefix) + Why);
    } catch (const std::exception& E) {
      failure = E.what();
    }
    ui::RunOnMainThread(Button1, [this, alive, failure] {
      // A window that went first has waited for the worker already.
      if (!*alive) return;
      PostEnded();
      if (!failure.empty()) throw std::runtime_error(failure);
    });
  });
}

void TForm1::ShowProgress() {
  const netloom::TTransferProgress Progress = FControl->Progress();
  const std::string text = ui::TransferProgressText(Progress);
  ProgressBar1.SetFraction(ui::TransferProgressFraction(Progress));
  ProgressBar1.SetText(text);
  SetCaption(ui::ProgressTitle(FIdleTitle, text));
}

void TForm1::PostEnded() {
  FWorker.join();
  g_source_remove(FProgressTimer);
  FProgressTimer = 0;
  FPosting = false;
  Button1.SetCaption(FIdleCaption);
  SetCaption(FIdleTitle);
  ProgressBar1.Clear();
  if (FCloseAfterPost) Close();
}

void TForm1::CancelPost() {
  if (FPosting) FControl->Cancel();
}

} // namespace kelmish
