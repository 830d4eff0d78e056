// Modal dialogs: the message box and the file-open dialog.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ui/forms.h"

namespace ui {

enum TMsgDlgType : int { MT_INFORMATION, MT_ERROR, MT_WARNING };

// A modal message box with an OK button over the application's main form; returns when the user
// has closed it.
void MessageDlg(std::string_view Text, TMsgDlgType DlgType = MT_INFORMATION);

// A modal message box with the given buttons, in that order, over the application's main form;
// Enter presses Buttons[Default]. Returns the index of the button pressed, or -1 when the box
// was closed without one (Escape, the window's close button).
int MessageDlg(std::string_view Text, TMsgDlgType DlgType, const std::vector<std::string>& Buttons,
               int Default);

// The file-open dialog (layout: a GtkFileChooserDialog, at the top level of the layout; it gets
// its buttons and, when the layout names none, its title here).
class TOpenDialog : public TComponent {
public:
  TOpenDialog(TForm& Owner, std::string_view Name);
  ~TOpenDialog() override;

  // Runs the dialog modally. True when the user chose a file, which FileName then holds (its
  // full path); on cancel FileName keeps what it held. OnClose runs either way, before Execute
  // returns; an exception from it leaves Execute.
  bool Execute();
  const std::string& FileName() const { return FFileName; }
  void SetFileName(std::string Value) { FFileName = std::move(Value); }
  const TNotifyEvent& OnClose() const { return FOnClose; }
  void SetOnClose(TNotifyEvent Value) { FOnClose = std::move(Value); }

  GtkWidget* Handle() const { return FDialog; }

private:
  GtkWidget* FDialog;
  std::string FFileName;
  TNotifyEvent FOnClose;
};

} // namespace ui
