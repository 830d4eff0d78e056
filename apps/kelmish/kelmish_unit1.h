// The notification poster's window: the access token, the post button, the status memo, the
// message to post and, below them, the bar that shows how far a post has come.
//
// The post goes on a worker thread of its own, so that the window repaints, moves and takes
// input while it lasts; the memo gets the reply through ui::TPostedLines, the bar and the title
// the bytes sent and received. While a post lasts the button reads キャンセル and cancels it.
// The window's place and size come back at the next start (settings.ini); nothing else is kept,
// never the token or the message.
#pragma once

#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "apps/kelmish/notify_post.h"
#include "net/http/transfer_control.h"
#include "ui/check_box.h"
#include "ui/forms.h"
#include "ui/posted_lines.h"
#include "ui/std_controls.h"

namespace kelmish {

class TForm1 : public ui::TForm {
public:
  TForm1();
  // Cancels a post in progress and waits for its worker.
  ~TForm1() override;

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
  bool Posting() const { return FPosting; }

  // Where Button1 posts: NotifyURL unless set otherwise.
  const std::string& Endpoint() const { return FEndpoint; }
  void SetEndpoint(std::string Value) { FEndpoint = std::move(Value); }

private:
  // Keeps the window's place and size in settings.ini (ui/settings.h) for the next start.
  void RememberBounds();
  // On the event loop's thread once the worker is done.
  void PostEnded();
  // The post's bytes so far in the bar and the title.
  void ShowProgress();
  // Keeps whether SaveToken is ticked in settings.ini (ui/settings.h); never the token.
  void RememberFields();

  std::string FEndpoint{NotifyURL};
  bool FPosting = false;
  bool FCloseAfterPost = false;
  std::string FIdleCaption; // the button's caption between posts
  std::string FIdleTitle;   // the window's title between posts
  std::unique_ptr<ui::TPostedLines> FLines;
  std::shared_ptr<netloom::TTransferControl> FControl;
  std::thread FWorker;
  unsigned FProgressTimer = 0; // the bar's and title's timer while a post lasts
  // False once the window is gone: the worker's last call to the event loop may come after.
  std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

// The button while a post lasts.
constexpr const char* PostCancelCaption = "キャンセル";

// The main window, created at start-up and owned by the application.
extern TForm1* Form1;

} // namespace kelmish
