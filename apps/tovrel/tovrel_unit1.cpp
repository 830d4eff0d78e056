#include "apps/tovrel/tovrel_unit1.h"

#include <string>

#include "apps/tovrel/receive_run.h"

namespace tovrel {

TForm1* Form1 = nullptr;
bool test = false;

TForm1::TForm1() : TForm("TForm1") {
  POP3btn.SetOnClick([this](ui::TComponent& Sender) { POP3btnClick(Sender); });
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
  TReceiveRun run(Memo1.Lines(), TempFolder());
  run.SetTest(test);
  run.GetEmail(pop3host, login, pass, portNo);
}

} // namespace tovrel
