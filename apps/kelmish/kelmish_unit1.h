// The notification poster's window: the access token, the post button, the status memo and the
// message to post.
#pragma once

#include "apps/kelmish/notify_post.h"
#include "ui/forms.h"
#include "ui/std_controls.h"

namespace kelmish {

class TForm1 : public ui::TForm {
public:
  TForm1();

  ui::TLabeledEdit AccessToken{*this, "AccessToken"};
  ui::TButton Button1{*this, "Button1"};
  ui::TMemo Memo1{*this, "Memo1"};
  ui::TMemo Message{*this, "Message"};

  // Posts the message with the token to the service and adds its reply to Memo1; a failed
  // exchange leaves Memo1 as it was.
  void Button1Click(ui::TComponent& Sender);
};

// The main window, created at start-up and owned by the application.
extern TForm1* Form1;

} // namespace kelmish
