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
#include "ui/post_job.h"
#include "ui/secret_store.h"
#include "ui/std_controls.h"
#include "ui/value_list_editor.h"

namespace sarvell {

// The POST button while a post lasts.
constexpr const char* PostCancelCaption = "キャンセル";

// The content type for a file name (the library's one table of extensions).
using netloom::MimeTypeFromExt;

class TForm1 : public ui::TForm {
public:
  TForm1();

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
  bool Posting() const { return FJob.Posting(); }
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

  // The post on its worker; declared after the controls it uses.
  ui::TPostJob FJob{*this, Button1, Memo1, ProgressBar1, PostCancelCaption};
};

// The question asked before Basic credentials go unencrypted to another machine, and its buttons.
std::string CleartextQuestion(const TFormInput& Input);
constexpr const char* CleartextSend = "暗号化せずに送信";
constexpr const char* CleartextCancel = "キャンセル";
// What a failed post adds to the memo before its reason.
constexpr std::string_view PostFailedPrefix = "送信できませんでした: ";

// The main window, created at start-up and owned by the application.
extern TForm1* Form1;

} // namespace sarvell
