#include "apps/kelmish/kelmish_unit1.h"

namespace kelmish {

TForm1* Form1 = nullptr;

TForm1::TForm1() : TForm("TForm1") {
  Button1.SetOnClick([this](ui::TComponent& Sender) { Button1Click(Sender); });
}

void TForm1::Button1Click(ui::TComponent&) {
  PostNotify(AccessToken.Text(), Message.Text(), Memo1.Lines());
}

} // namespace kelmish
