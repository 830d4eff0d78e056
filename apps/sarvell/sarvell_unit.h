// The form poster's window: the name/value table, the file to upload with its field name, the
// URL, the Basic credentials, the POST button, the memo that shows the reply body and, below
// them, the bar that shows how far a post has come.
//
// The post goes on a worker thread of its own, so that the window repaints, moves and takes
// input while a large file goes out; the memo gets the reply through ui::TPostedLines, the bar
// and the title the bytes sent and received. While a post lasts the POST button reads キャンセル
// and cancels it.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "apps/sarvell/form_post.h"
#include "net/http/transfer_control.h"
#include "net/mime/mime_part.h"
#include "ui/check_box.h"
#include "ui/dialogs.h"
#include "ui/forms.h"
#include "ui/posted_lines.h"
#include "ui/secret_store.h"
#include "ui/std_controls.h"
#include "ui/value_list_editor.h"

namespace sarvell {

// The content type for a file name (the library's one table of extensions).
using netloom::MimeTypeFromExt;

class TForm1 : public ui::TForm {
public:
  TForm1();
  // Cancels a post in progress and waits for its worker.
  ~TForm1() override;

  ui::TButton Button1{*this, "Button1"};
  ui::TButton Button3{*this, "Button3"};
  ui::TLabeledEdit FileName{*this, "FileName"};
  ui::TOpenDialog OpenDialog1{*this, "OpenDialog1"};
  ui::TLabeledEdit URL{*this, "URL"};
  ui::TMemo Memo1{*this, "Memo1"};
  ui::TLabeledEdit UserName{*this, "UserName"};
  ui::TLabeledEdit Password{*this, "Password"};
  ui::TLabeledEdit FieldName{*this, "FieldName"};
  ui::TValueListEditor NameValueList{*this, "NameValueList"};
  // Whether the password is kept in the desktop's Secret Service for the URL and user name:
  // ticked at a click, the typed password is stored; cleared, the stored one is removed.
  ui::TCheckBox SavePassword{*this, "SavePassword"};
  ui::TProgressBar ProgressBar1{*this, "ProgressBar1"};

  // POST: sends the table's rows and the file as multipart/form-data to URL and shows the
  // reply body in Memo1; a failed exchange leaves Memo1 as it was and adds why. With a user
  // name and a plain http URL to another machine, ConfirmCleartext is asked first; cancelled,
  // nothing is sent. Everything is read from the window, and the question asked, here; the
  // post itself runs on the worker thread. While a post lasts, the click cancels it.
  void Button1Click(ui::TComponent& Sender);
  // Ends the post in progress at once (THTTPSend::Cancel): the memo says it failed because it
  // was cancelled, and nothing more is sent.
  void CancelPost();
  // Whether a post is under way.
  bool Posting() const { return FPosting; }
  // Asks whether the credentials may go unencrypted (by default a message box with the buttons
  // CleartextSend and CleartextCancel, the latter pressed by Enter).
  TConfirmCleartext ConfirmCleartext;
  // Browse: opens the file dialog; what it returns is not looked at.
  void Button3Click(ui::TComponent& Sender);
  // The dialog closed, with a file or cancelled: its file name goes into FileName.
  void OpenDialog1Close(ui::TComponent& Sender);

private:
  // Keeps the URL, user name, field name, the table's rows and whether SavePassword is ticked
  // in settings.ini (ui/settings.h) for the next start; the password is never written there.
  void RememberFields();
  // The account the password belongs to in the Secret Service (ui/secret_store.h).
  ui::TSecretAccount PasswordAccount() const;
  // Starts the post of Input on the worker thread; one at a time.
  void StartPost(TFormInput Input);
  // On the event loop's thread once the worker is done.
  void PostEnded();
  // The post's bytes so far in the bar and the title.
  void ShowProgress();

  bool FPosting = false;
  bool FCloseAfterPost = false;
  std::string FIdleCaption; // the POST button's caption between posts
  std::string FIdleTitle;   // the window's title between posts
  std::unique_ptr<ui::TPostedLines> FLines;
  std::shared_ptr<netloom::TTransferControl> FControl;
  std::thread FWorker;
  unsigned FProgressTimer = 0; // the bar's and title's timer while a post lasts
  // False once the window is gone: the worker's last call to the event loop may come after.
  std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

// The question asked before Basic credentials go unencrypted to another machine, and its buttons.
std::string CleartextQuestion(const TFormInput& Input);
constexpr const char* CleartextSend = "暗号化せずに送信";
constexpr const char* CleartextCancel = "キャンセル";
// What a failed post adds to the memo before its reason.
constexpr std::string_view PostFailedPrefix = "送信できませんでした: ";
// The POST button while a post lasts.
constexpr const char* PostCancelCaption = "キャンセル";

// The main window, created at start-up and owned by the application.
extern TForm1* Form1;

} // namespace sarvell
