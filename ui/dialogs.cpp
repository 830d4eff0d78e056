/*
 * Shows modal dialogs and turns GTK's response codes into the results callers use. Message boxes
 * are built, run and destroyed within one call of RunMessageBox, which both MessageDlg overloads
 * share. TOpenDialog instead takes its chooser from the owner's layout once, reuses it for each
 * Execute and destroys it in its destructor.
 */
#include "ui/dialogs.h"

#include <gtk/gtk.h>

#include "ui/application.h"
#include "ui/lines.h"

namespace ui {

namespace {

GtkMessageType MessageType(TMsgDlgType DlgType) {
  switch (DlgType) {
  case MT_ERROR:
    return GTK_MESSAGE_ERROR;
  case MT_WARNING:
    return GTK_MESSAGE_WARNING;
  default:
    return GTK_MESSAGE_INFO;
  }
}

// Runs a modal message box over the main window, titled with the program's name: GTK's own
// Buttons, then Extra with the response ids 0, 1, ... (Default among them when there are any).
// Returns the response.
int RunMessageBox(std::string_view Text, TMsgDlgType DlgType, GtkButtonsType Buttons,
                  const std::vector<std::string>& Extra, int Default) {
  GtkWindow* parent = nullptr;
  // Without a visible main form the parent stays null and the box stands on its own.
  if (Application.MainForm() && Application.MainForm()->Visible())
    parent = GTK_WINDOW(Application.MainForm()->Handle());
  const std::string text = ValidUtf8(Text);
  // The text is passed as the argument of "%s", so a percent sign in it is shown and not read as a
  // format.
  GtkWidget* box = gtk_message_dialog_new(
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      MessageType(DlgType), Buttons, "%s", text.c_str());
  // GTK's own response ids are negative, so indexes from 0 up cannot collide with them.
  for (size_t i = 0; i < Extra.size(); ++i)
    gtk_dialog_add_button(GTK_DIALOG(box), ValidUtf8(Extra[i]).c_str(), static_cast<int>(i));
  if (!Extra.empty()) gtk_dialog_set_default_response(GTK_DIALOG(box), Default);
  const char* program = g_get_prgname();
  gtk_window_set_title(GTK_WINDOW(box), program ? program : "");
  gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER_ON_PARENT);
  const int response = gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
  return response;
}

} // namespace

void MessageDlg(std::string_view Text, TMsgDlgType DlgType) {
  RunMessageBox(Text, DlgType, GTK_BUTTONS_OK, {}, 0);
}

int MessageDlg(std::string_view Text, TMsgDlgType DlgType, const std::vector<std::string>& Buttons,
               int Default) {
  const int response = RunMessageBox(Text, DlgType, GTK_BUTTONS_NONE, Buttons, Default);
  // Closing the box gives a negative GTK response, which becomes -1; with two buttons only 0 and 1
  // pass through.
  return response >= 0 && response < static_cast<int>(Buttons.size()) ? response : -1;
}

TOpenDialog::TOpenDialog(TForm& Owner, std::string_view Name) : TComponent(Owner, Name) {
  // A missing name gives null, which fails the type check below just as an object of another kind
  // does.
  GObject* object = Owner.LayoutObject(Name);
  if (!GTK_IS_FILE_CHOOSER_DIALOG(object))
    throw ELayoutError("the component " + std::string(Name) + " in the layout of " +
                       Owner.ClassName() + " must be a GtkFileChooserDialog");
  FDialog = GTK_WIDGET(object);
  gtk_file_chooser_set_action(GTK_FILE_CHOOSER(FDialog), GTK_FILE_CHOOSER_ACTION_OPEN);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(FDialog), TRUE);
  // A layout that already has an accept button keeps its own buttons; adding these as well would
  // double them.
  if (!gtk_dialog_get_widget_for_response(GTK_DIALOG(FDialog), GTK_RESPONSE_ACCEPT)) {
    gtk_dialog_add_button(GTK_DIALOG(FDialog), "_Cancel", GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(FDialog), "_Open", GTK_RESPONSE_ACCEPT);
    gtk_dialog_set_default_response(GTK_DIALOG(FDialog), GTK_RESPONSE_ACCEPT);
  }
  const char* title = gtk_window_get_title(GTK_WINDOW(FDialog));
  if (!title || !*title) gtk_window_set_title(GTK_WINDOW(FDialog), "Open");
  gtk_window_set_modal(GTK_WINDOW(FDialog), TRUE);
  gtk_window_set_transient_for(GTK_WINDOW(FDialog), GTK_WINDOW(Owner.Handle()));
}

TOpenDialog::~TOpenDialog() {
  // The dialog is a toplevel of the layout, not a child of the form's window.
  gtk_widget_destroy(FDialog);
}

bool TOpenDialog::Execute() {
  if (!FFileName.empty())
    gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(FDialog), FFileName.c_str());
  const int response = gtk_dialog_run(GTK_DIALOG(FDialog));
  // Hidden rather than destroyed, so that the next Execute can run the same widget.
  gtk_widget_hide(FDialog);
  const bool chosen = response == GTK_RESPONSE_ACCEPT;
  if (chosen) {
    gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(FDialog));
    if (path) {
      FFileName = path;
      g_free(path);
    }
  }
  // By now the dialog is hidden and FFileName is updated, so the handler sees the final state.
  if (FOnClose) FOnClose(*this);
  return chosen;
}

} // namespace ui
