#include "apps/sarvell/sarvell_unit.h"

#include <utility>

#include "apps/sarvell/form_post.h"
#include "net/http/url_target.h"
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
  // A close during a post cancels it; the window closes once the worker is done.
  SetOnCloseQuery([this] {
    RememberFields();
    return FJob.CloseQuery();
  });
  ConfirmCleartext = [](const TFormInput& Input) {
    return ui::MessageDlg(CleartextQuestion(Input), ui::MT_WARNING,
                          {CleartextSend, CleartextCancel}, 1) == 0;
  };
  Button1.SetOnClick([this](ui::TComponent& Sender) { Button1Click(Sender); });
  Button3.SetOnClick([this](ui::TComponent& Sender) { Button3Click(Sender); });
  OpenDialog1.SetOnClose([this](ui::TComponent& Sender) { OpenDialog1Close(Sender); });
}

void TForm1::Button1Click(ui::TComponent&) {
  if (FJob.Posting()) {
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
  FJob.Start([Input = std::move(Input)](ui::TLines& Lines, netloom::TTransferControl& Control) {
    // The user agreed already, when it was needed.
    const TConfirmCleartext agreed = [](const TFormInput&) { return true; };
    // A failed post says why in the memo's last line. A file that cannot be read, a boundary
    // that cannot be drawn: thrown, for the message box, as for any event that fails.
    std::string Why;
    if (!PostForm(Input, Lines, agreed, &Why, &Control) && !Why.empty())
      Lines.Add(std::string(PostFailedPrefix) + Why);
  });
}

void TForm1::CancelPost() {
  FJob.Cancel();
}

void TForm1::Button3Click(ui::TComponent&) {
  OpenDialog1.Execute();
}

void TForm1::OpenDialog1Close(ui::TComponent&) {
  FileName.SetText(OpenDialog1.FileName());
}

} // namespace sarvell
