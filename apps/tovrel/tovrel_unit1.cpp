#include "apps/tovrel/tovrel_unit1.h"

#include <glib.h>
#include <stdexcept>
#include <string>

#include "apps/tovrel/receive_run.h"
#include "ui/application.h"
#include "ui/progress_text.h"
#include "ui/settings.h"

namespace tovrel {

TForm1* Form1 = nullptr;
bool test = false;

namespace {

// The fields remembered between starts (never the password), as named in settings.ini.
constexpr const char* kProgram = "tovrel";
// The receive button while a run lasts.
constexpr const char* kStopCaption = "中止";
// How long a stopped run may take to reach its next message boundary before its waits give up.
constexpr unsigned kAbortAfterMs = 1000;

} // namespace

TForm1::TForm1() : TForm("TForm1") {
  // The fields typed last time; the layout's texts when nothing is stored.
  const ui::TSettings settings(kProgram);
  for (ui::TLabeledEdit* field : {&POP3Server, &Port, &User})
    field->SetText(settings.Get(ClassName(), field->Name(), field->Text()));
  // The password of that account, when the user asked for it to be kept and the Secret Service
  // has it.
  SavePassword.SetChecked(settings.Get(ClassName(), SavePassword.Name(), "false") == "true");
  if (SavePassword.Checked())
    if (const auto stored = ui::LookupSecret(PasswordAccount())) Password.SetText(*stored);
  FIdleCaption = POP3btn.Caption();
  FIdleTitle = Caption();
  POP3btn.SetOnClick([this](ui::TComponent& Sender) { POP3btnClick(Sender); });
  SetOnCloseQuery([this] {
    RequestClose();
    return false;
  });
}

TForm1::~TForm1() {
  *FAlive = false;
  if (FAbortTimer != 0) g_source_remove(FAbortTimer);
  if (FWorker.joinable()) {
    RequestAbort();
    FWorker.join();
  }
  // The lines the worker queued last go nowhere now.
  if (FLines) FLines->Detach();
}

void TForm1::RememberFields() {
  ui::TSettings settings(kProgram);
  for (ui::TLabeledEdit* field : {&POP3Server, &Port, &User})
    settings.Set(ClassName(), field->Name(), field->Text());
  settings.Set(ClassName(), SavePassword.Name(), SavePassword.Checked() ? "true" : "false");
  settings.Save();
}

ui::TSecretAccount TForm1::PasswordAccount() const {
  return {kProgram, {{"server", POP3Server.Text()}, {"port", Port.Text()}, {"user", User.Text()}}};
}

void TForm1::POP3btnClick(ui::TComponent&) {
  if (FRunning) {
    RequestStopRun();
    return;
  }
  test = true;
  RememberFields();
  ui::RememberSecret(PasswordAccount(),
                     "tovrel: " + User.Text() + " @ " + POP3Server.Text() + ":" + Port.Text(),
                     Password.Text(), SavePassword.Checked());
  const std::string port = Port.Text();
  const std::string password = Password.Text();
  const std::string user = User.Text();
  const std::string server = POP3Server.Text();
  GetEmail(server, user, password, port);
}

void TForm1::GetEmail(std::string_view pop3host, std::string_view login, std::string_view pass,
                      std::string_view portNo) {
  // One run at a time: a click while one lasts stops it instead.
  if (FRunning) return;
  FRunning = true;
  ClearStopRequest();
  POP3btn.SetCaption(kStopCaption);
  // The worker writes to a copy of the memo's lines; each line reaches the memo on this thread.
  FLines = std::make_unique<ui::TPostedLines>(POP3btn, Memo1.Lines());
  FWorker = std::thread([this, lines = FLines.get(), folder = TempFolder(), status = test,
                         host = std::string(pop3host), user = std::string(login),
                         password = std::string(pass), port = std::string(portNo)] {
    std::string failure;
    try {
      TReceiveRun run(*lines, folder);
      run.SetTest(status);
      run.SetOnProgress(
          [this, alive = FAlive](int Message, int Count, int64_t Received, int64_t Size) {
            ui::RunOnMainThread(POP3btn, [this, alive, Message, Count, Received, Size] {
              if (*alive && FRunning) ShowProgress(Message, Count, Received, Size);
            });
          });
      run.GetEmail(host, user, password, port);
    } catch (const std::exception& E) {
      failure = E.what();
    }
    ui::RunOnMainThread(POP3btn, [this, alive = FAlive, failure] {
      // A window that went first has waited for the worker already.
      if (!*alive) return;
      RunEnded();
      if (!failure.empty()) throw std::runtime_error(failure);
    });
  });
}

void TForm1::ShowProgress(int Message, int Count, int64_t Received, int64_t Size) {
  // The bar fills with the message in hand; its text and the title say which of how many:
  // "12 / 300 (40 / 120 KiB)".
  const std::string text = ui::MessageProgressText(Message, Count, Received, Size);
  ProgressBar1.SetFraction(Size > 0 ? static_cast<double>(Received) / static_cast<double>(Size)
                                    : 0.0);
  ProgressBar1.SetText(text);
  SetCaption(ui::ProgressTitle(FIdleTitle, text));
}

void TForm1::RunEnded() {
  FWorker.join();
  if (FAbortTimer != 0) {
    g_source_remove(FAbortTimer);
    FAbortTimer = 0;
  }
  FRunning = false;
  POP3btn.SetCaption(FIdleCaption);
  SetCaption(FIdleTitle);
  ProgressBar1.Clear();
  if (FCloseAfterRun) Close();
}

void TForm1::RequestStopRun() {
  if (!FRunning) return;
  // The message in hand is finished, the log and the state written, QUIT sent.
  RequestStop();
  // A server that trickles or says nothing holds the run in a wait: a second later the waits
  // give up.
  if (FAbortTimer == 0)
    FAbortTimer = g_timeout_add(
        kAbortAfterMs,
        +[](gpointer Self) -> gboolean {
          static_cast<TForm1*>(Self)->FAbortTimer = 0;
          RequestAbort();
          return G_SOURCE_REMOVE;
        },
        this);
}

void TForm1::RequestClose() {
  RememberFields();
  if (!FRunning) {
    Close();
    return;
  }
  RequestStopRun();
  FCloseAfterRun = true;
}

} // namespace tovrel
