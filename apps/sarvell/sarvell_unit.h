// The form poster's window: the name/value table, the file to upload with its field name, the
// URL, the Basic credentials, the POST button and the memo that shows the reply body.
#pragma once

#include "net/mime/mime_part.h"
#include "ui/dialogs.h"
#include "ui/forms.h"
#include "ui/std_controls.h"
#include "ui/value_list_editor.h"

namespace sarvell {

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

  // POST: sends the table's rows and the file as multipart/form-data to URL and shows the
  // reply body in Memo1; a failed exchange leaves Memo1 as it was.
  void Button1Click(ui::TComponent& Sender);
  // Browse: opens the file dialog; what it returns is not looked at.
  void Button3Click(ui::TComponent& Sender);
  // The dialog closed, with a file or cancelled: its file name goes into FileName.
  void OpenDialog1Close(ui::TComponent& Sender);
};

// The main window, created at start-up and owned by the application.
extern TForm1* Form1;

} // namespace sarvell
