#include "apps/tovrel/tovrel_unit1.h"

#include <string>

#include "apps/tovrel/receive_run.h"
#include "ui/application.h"

namespace tovrel {

TForm1* Form1 = nullptr;
bool test = false;

TForm1::TForm1() : TForm("TForm1") {
  POP3btn.SetOnClick([this](ui::TComponent& Sender) { POP3btnClick(Sender); });
  SetOnCloseQuery([this] {
    RequestClose();
    return false;
  });
}

void TForm1::POP3btnClick(ui::TComponent&) {
  test = true;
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
