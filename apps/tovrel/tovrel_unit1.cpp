#include "apps/tovrel/tovrel_unit1.h"

#include <string>

#include "apps/tovrel/receive_run.h"
#include "ui/application.h"
#include "ui/settings.h"

namespace tovrel {

TForm1* Form1 = nullptr;
bool test = false;

namespace {

// The fields remembered between starts (never the password), as named in settings.ini.
constexpr const char* kProgram = "tovrel";

} // namespace

TForm1::TForm1() : TForm("TForm1") {
  // The fields typed last time; the layout's texts when nothing is stored.
  const ui::TSettings settings(kProgram);
  for (ui::TLabeledEdit* field : {&POP3Server, &Port, &User})
    field->SetText(settings.Get(ClassName(), field->Name(), field->Text()));
  POP3btn.SetOnClick([this](ui::TComponent& Sender) { POP3btnClick(Sender); });
  SetOnCloseQuery([this] {
    RequestClose();
    return false;
  });
}

void TForm1::RememberFields() {
  ui::TSettings settings(kProgram);
  for (ui::TLabeledEdit* field : {&POP3Server, &Port, &User})
    settings.Set(ClassName(), field->Name(), field->Text());
  settings.Save();
}

void TForm1::POP3btnClick(ui::TComponent&) {
  test = true;
  if (!FRunning) RememberFields();
  const std::string port = Port.Text();
  const std::string password = Password.Text();
  const std::string user = User.Text();
  const std::string server = POP3Server.Text();
  GetEmail(server, user, password, port);
}

void TForm1::GetEmail(std::string_view pop3host, std::string_view login, std::string_view pass,
                      std::string_view portNo) {
  // A click let in between the messages of a run in progress starts nothing.
  if (FRunning) return;
  FRunning = true;
  TReceiveRun run(Memo1.Lines(), TempFolder());
  run.SetTest(test);
  run.SetOnIdle([] { ui::Application.ProcessMessages(); });
  try {
    run.GetEmail(pop3host, login, pass, portNo);
  } catch (...) {
    FRunning = false;
    throw;
  }
  FRunning = false;
  if (FCloseAfterRun) Close();
}

void TForm1::RequestClose() {
  RememberFields();
  if (!FRunning) {
    Close();
    return;
  }
  // The message in hand is finished, the log and the state written, QUIT sent; then the window
  // closes.
  RequestStop();
  FCloseAfterRun = true;
}

} // namespace tovrel
