#include "apps/sarvell/sarvell_unit.h"

#include "apps/sarvell/form_post.h"
#include "net/http/url_target.h"

namespace sarvell {

TForm1* Form1 = nullptr;

std::string CleartextQuestion(const TFormInput& Input) {
  return "ユーザー名とパスワードは暗号化されずに (http) " + netloom::URLTarget(Input.URL).Host +
         " へ送信されます。途中の誰にでも読み取られるおそれがあります。\n"
         "暗号化せずに送信しますか?";
}

TForm1::TForm1() : TForm("TForm1") {
  ConfirmCleartext = [](const TFormInput& Input) {
    return ui::MessageDlg(CleartextQuestion(Input), ui::MT_WARNING,
                          {CleartextSend, CleartextCancel}, 1) == 0;
  };
  Button1.SetOnClick([this](ui::TComponent& Sender) { Button1Click(Sender); });
  Button3.SetOnClick([this](ui::TComponent& Sender) { Button3Click(Sender); });
  OpenDialog1.SetOnClose([this](ui::TComponent& Sender) { OpenDialog1Close(Sender); });
}

void TForm1::Button1Click(ui::TComponent&) {
  TFormInput Input;
  for (int Row = 1; Row < NameValueList.RowCount(); ++Row) {
    Input.Rows.push_back({NameValueList.Cells(0, Row), NameValueList.Cells(1, Row)});
  }
  Input.FieldName = FieldName.Text();
  Input.FileName = FileName.Text();
  Input.UserName = UserName.Text();
  Input.Password = Password.Text();
  Input.URL = URL.Text();
  // A failed post says why in the memo's last line; a cancelled one says nothing.
  std::string Why;
  if (!PostForm(Input, Memo1.Lines(), ConfirmCleartext, &Why) && !Why.empty())
    Memo1.Lines().Add(std::string(PostFailedPrefix) + Why);
}

void TForm1::Button3Click(ui::TComponent&) {
  OpenDialog1.Execute();
}

void TForm1::OpenDialog1Close(ui::TComponent&) {
  FileName.SetText(OpenDialog1.FileName());
}

} // namespace sarvell
