#include "apps/sarvell/sarvell_unit.h"

#include <glib.h>
#include <stdexcept>
#include <utility>

#include "apps/sarvell/form_post.h"
#include "net/http/url_target.h"
#include "ui/application.h"
#include "ui/progress_text.h"
#include "ui/settings.h"

namespace sarvell {

TForm1* Form1 = nullptr;

std::string CleartextQuestion(const TFormInput& Input) {
  return "ユーザー名とパスワードは暗号化されずに (http) " + netloom::URLTarget(Input.URL).Host +
         " へ送信されます。途中の誰にでも読み取られるおそれがあります。\n"
         "暗号化せずに送信しますか?";
}

namespace {

constexpr const char* kProgram = "sarvell";
// How often the bar and the title show the bytes of a post in progress.
constexpr unsigned kProgressEveryMs = 100;

// A table row's key and value in settings.ini: Row1Key, Row1Value, ...
std::string RowKey(int Row, int Column) {
  return "Row" + std::to_string(Row) + (Column == 0 ? "Key" : "Value");
}

} // namespace

void TForm1::RememberFields() {
  ui::TSettings settings(kProgram);
  for (ui::TLabeledEdit* field : {&URL, &UserName, &FieldName})
    settings.Set(ClassName(), field->Name(), field->Text());
  for (int Row = 1; Row < NameValueList.RowCount(); ++Row)
    for (int Column = 0; Column < 2; ++Column)
      settings.Set(ClassName(), RowKey(Row, Column), NameValueList.Cells(Column, Row));
  settings.Set(ClassName(), SavePassword.Name(), SavePassword.Checked() ? "true" : "false");
  settings.Save();
}

ui::TSecretAccount TForm1::PasswordAccount() const {
  return {kProgram, {{"url", URL.Text()}, {"user", UserName.Text()}}};
}

TForm1::TForm1() : TForm("TForm1") {
  // The fields typed last time; the layout's texts when nothing is stored.
  {
    const ui::TSettings settings(kProgram);
    for (ui::TLabeledEdit* field : {&URL, &UserName, &FieldName})
      field->SetText(settings.Get(ClassName(), field->Name(), field->Text()));
    for (int Row = 1; Row < NameValueList.RowCount(); ++Row)
      for (int Column = 0; Column < 2; ++Column)
        NameValueList.SetCells(
            Column, Row,
            settings.Get(ClassName(), RowKey(Row, Column), NameValueList.Cells(Column, Row)));
    // The password of that account, when the user asked for it to be kept and the Secret
    // Service has it.
    SavePassword.SetChecked(settings.Get(ClassName(), SavePassword.Name(), "false") == "true");
    if (SavePassword.Checked())
      if (const auto stored = ui::LookupSecret(PasswordAccount())) Password.SetText(*stored);
  }
  FIdleCaption = Button1.Caption();
  FIdleTitle = Caption();
  // A close during a post cancels it; the window closes once the worker is done.
  SetOnCloseQuery([this] {
    RememberFields();
    if (!FPosting) return true;
    FCloseAfterPost = true;
    CancelPost();
    return false;
  });
  ConfirmCleartext = [](const TFormInput& Input) {
    return ui::MessageDlg(CleartextQuestion(Input), ui::MT_WARNING,
                          {CleartextSend, CleartextCancel}, 1) == 0;
  };
  Button1.SetOnClick([this](ui::TComponent& Sender) { Button1Click(Sender); });
  Button3.SetOnClick([this](ui::TComponent& Sender) { Button3Click(Sender); });
  OpenDialog1.SetOnClose([this](ui::TComponent& Sender) { OpenDialog1Close(Sender); });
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

void TForm1::Button1Click(ui::TComponent&) {
  if (FPosting) {
    CancelPost();
    return;
  }
  RememberFields();
  ui::RememberSecret(PasswordAccount(), "sarvell: " + UserName.Text() + " @ " + URL.Text(),
                     Password.Text(), SavePassword.Checked());
  TFormInput Input;
  for (int Row = 1; Row < NameValueList.RowCount(); ++Row) {
    Input.Rows.push_back({NameValueList.Cells(0, Row), NameValueList.Cells(1, Row)});
  }
  Input.FieldName = FieldName.Text();
  Input.FileName = FileName.Text();
  Input.UserName = UserName.Text();
  Input.Password = Password.Text();
  Input.URL = URL.Text();
  // The question goes to the user here, on the event loop's thread; refused, nothing is sent
  // and the memo says nothing.
  if (CredentialsInTheClear(Input) && !(ConfirmCleartext && ConfirmCleartext(Input))) return;
  StartPost(std::move(Input));
}

void TForm1::StartPost(TFormInput Input) {
  if (FPosting) return;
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
  FWorker = std::thread(
      [this, lines = FLines.get(), control = FControl, alive = FAlive, Input = std::move(Input)] {
        std::string failure;
        try {
          // The user agreed already, when it was needed.
          const TConfirmCleartext agreed = [](const TFormInput&) { return true; };
          // A failed post says why in the memo's last line.
          std::string Why;
          if (!PostForm(Input, *lines, agreed, &Why, control.get()) && !Why.empty())
            lines->Add(std::string(PostFailedPrefix) + Why);
        } catch (const std::exception& E) {
          // A file that cannot be read, a boundary that cannot be drawn: the message box, as for
          // any event that fails.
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

void TForm1::Button3Click(ui::TComponent&) {
  OpenDialog1.Execute();
}

void TForm1::OpenDialog1Close(ui::TComponent&) {
  FileName.SetText(OpenDialog1.FileName());
}

} // namespace sarvell
