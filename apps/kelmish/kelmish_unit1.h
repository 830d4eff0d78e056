// The notification poster's window: the access token, the post button, the status memo, the
// message to post and, below them, the bar that shows how far a post has come.
//
// The post goes on a worker thread of its own, so that the window repaints, moves and takes
// input while it lasts; the memo gets the reply through ui::TPostedLines, the bar and the title
// the bytes sent and received. While a post lasts the button reads キャンセル and cancels it.
// The window's place and size come back at the next start (settings.ini); nothing else is kept,
// never the token or the message.
#pragma once

#include <string>
#include <utility>

#include "apps/kelmish/notify_post.h"
#include "ui/check_box.h"
#include "ui/forms.h"
#include "ui/post_job.h"
#include "ui/std_controls.h"

namespace kelmish {

// The button while a post lasts.
constexpr const char* PostCancelCaption = "キャンセル";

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
  ui::TProgressBar ProgressBar1{*this, "ProgressBar1"};

  // Posts the message with the token to the service and adds its reply to Memo1; a failed
  // exchange leaves Memo1 as it was and adds why. A token holding a line break or a 0 byte is
  // refused in a message box and nothing is sent. The token and message are read, and the token
  // checked, here; the post itself runs on the worker thread. While a post lasts, the click
  // cancels it.
  void Button1Click(ui::TComponent& Sender);
  // Ends the post in progress at once (THTTPSend::Cancel): the memo says it failed because it
  // was cancelled, and nothing more is sent.
  void CancelPost();
  // Whether a post is under way.
  bool Posting() const { return FJob.Posting(); }

  // Where Button1 posts: NotifyURL unless set otherwise.
  const std::string& Endpoint() const { return FEndpoint; }
  void SetEndpoint(std::string Value) { FEndpoint = std::move(Value); }

private:
  // Keeps the window's place and size in settings.ini (ui/settings.h) for the next start.
  void RememberBounds();
  // Keeps whether SaveToken is ticked in settings.ini (ui/settings.h); never the token.
  void RememberFields();

  std::string FEndpoint{NotifyURL};
  // The post on its worker; declared after the controls it uses.
  ui::TPostJob FJob{*this, Button1, Memo1, ProgressBar1, PostCancelCaption};
};

// The main window, created at start-up and owned by the application.
extern TForm1* Form1;

} // namespace kelmish
