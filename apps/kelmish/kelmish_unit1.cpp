#include "apps/kelmish/kelmish_unit1.h"

#include "ui/dialogs.h"
#include "ui/secret_store.h"
#include "ui/settings.h"

namespace kelmish {

TForm1* Form1 = nullptr;

namespace {

constexpr const char* kProgram = "kelmish";

// The token has one account: the program's.
ui::TSecretAccount TokenAccount() {
  return {kProgram, {}};
}

} // namespace

TForm1::TForm1() : TForm("TForm1") {
  // The token, when the user asked for it to be kept and the Secret Service has it.
  {
    const ui::TSettings settings(kProgram);
    SaveToken.SetChecked(settings.Get(ClassName(), SaveToken.Name(), "false") == "true");
  }
  if (SaveToken.Checked())
    if (const auto stored = ui::LookupSecret(TokenAccount())) AccessToken.SetText(*stored);
  SetOnCloseQuery([this] {
    RememberFields();
    return true;
  });
  Button1.SetOnClick([this](ui::TComponent& Sender) { Button1Click(Sender); });
}

void TForm1::RememberFields() {
  ui::TSettings settings(kProgram);
  settings.Set(ClassName(), SaveToken.Name(), SaveToken.Checked() ? "true" : "false");
  settings.Save();
}

void TForm1::Button1Click(ui::TComponent&) {
  RememberFields();
  ui::RememberSecret(TokenAccount(), "kelmish: LINE notify token", AccessToken.Text(),
                     SaveToken.Checked());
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
