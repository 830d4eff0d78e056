// The mail receiver's window: the POP3 server, port, user name and password, the receive button
// that runs the whole receive run, and the memo that shows the run's lines.
#pragma once

#include <string_view>

#include "ui/forms.h"
#include "ui/std_controls.h"

namespace tovrel {

class TForm1 : public ui::TForm {
public:
  TForm1();

  ui::TButton POP3btn{*this, "POP3btn"};
  ui::TMemo Memo1{*this, "Memo1"};
  ui::TLabeledEdit Password{*this, "Password"};
  ui::TLabeledEdit Port{*this, "Port"};
  ui::TLabeledEdit User{*this, "User"};
  ui::TLabeledEdit POP3Server{*this, "POP3Server"};

  // The receive button: switches the status lines on and runs the receive run with the fields'
  // texts as typed.
  void POP3btnClick(ui::TComponent& Sender);
  // One receive run (see receive_run.h); returns when it has ended. Between messages the window
  // handles its events: it repaints, and a close or a further click is taken in.
  void GetEmail(std::string_view pop3host, std::string_view login, std::string_view pass,
                std::string_view portNo);
  // Closes the window, or, while a run is under way, stops the run at its next message boundary
  // and closes the window once the run has ended. A closed window ends the program.
  void RequestClose();

private:
  // Keeps the server, port and user in settings.ini (ui/settings.h) for the next start; the
  // password is never written.
  void RememberFields();

  bool FRunning = false;
  bool FCloseAfterRun = false;
};

// The main window, created at start-up and owned by the application.
extern TForm1* Form1;
// The status switch: the receive button switches it on, nothing switches it off.
extern bool test;

} // namespace tovrel
