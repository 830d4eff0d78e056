#include "apps/kelmish/kelmish_unit1.h"

#include "ui/dialogs.h"

namespace kelmish {

TForm1* Form1 = nullptr;

TForm1::TForm1() : TForm("TForm1") {
  Button1.SetOnClick([this](ui::TComponent& Sender) { Button1Click(Sender); });
}

void TForm1::Button1Click(ui::TComponent&) {
  try {
    // A failed post says why in the memo's last line.
    std::string Why;
    if (!PostNotify(AccessToken.Text(), Message.Text(), Memo1.Lines(), FEndpoint, &Why))
      Memo1.Lines().Add(std::string(PostFailedPrefix) + Why);
  } catch (const ETokenError& E) {
    ui::MessageDlg(E.what(), ui::MT_ERROR);
  }
}

} // namespace kelmish
