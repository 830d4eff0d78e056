#include "apps/kelmish/kelmish_unit1.h"

#include "ui/dialogs.h"
#include "ui/secret_store.h"
#include "ui/settings.h"

namespace kelmish {

TForm1* Form1 = nullptr;

namespace {

// The window's place and size and whether the token is kept, as named in settings.ini; never
// the token or the message.
constexpr const char* kProgram = "kelmish";

// The token has one account: the program's.
ui::TSecretAccount TokenAccount() {
  return {kProgram, {}};
}

} // namespace

TForm1::TForm1() : TForm("TForm1") {
  ui::RestoreBounds(ui::TSettings(kProgram), *this);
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
    return FJob.CloseQuery();
  });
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
  if (FJob.Posting()) {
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
  FJob.Start([token = std::move(token), message = Message.Text(),
              url = FEndpoint](ui::TLines& Lines, netloom::TTransferControl& Control) {
    // A failed post says why in the memo's last line.
    std::string Why;
    if (!PostNotify(token, message, Lines, url, &Why, &Control))
      Lines.Add(std::string(PostFailedPrefix) + Why);
  });
}

void TForm1::CancelPost() {
  FJob.Cancel();
}

} // namespace kelmish
