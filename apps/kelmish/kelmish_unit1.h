// The notification poster's window: the access token, the post button, the status memo and the
// message to post.
#pragma once

#include <string>
#include <utility>

#include "apps/kelmish/notify_post.h"
#include "ui/check_box.h"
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
  // Whether the token is kept in the desktop's Secret Service: ticked at a click, the typed
  // token is stored; cleared, the stored one is removed.
  ui::TCheckBox SaveToken{*this, "SaveToken"};

  // Posts the message with the token to the service and adds its reply to Memo1; a failed
  // exchange leaves Memo1 as it was. A token holding a line break or a 0 byte is refused in a
  // message box and nothing is sent.
  void Button1Click(ui::TComponent& Sender);

  // Where Button1 posts: NotifyURL unless set otherwise.
  const std::string& Endpoint() const { return FEndpoint; }
  void SetEndpoint(std::string Value) { FEndpoint = std::move(Value); }

private:
  // Keeps whether SaveToken is ticked in settings.ini (ui/settings.h); never the token.
  void RememberFields();

  std::string FEndpoint{NotifyURL};
};

// The main window, created at start-up and owned by the application.
extern TForm1* Form1;

} // namespace kelmish
