/*
 * Reads and writes the caption and tick directly on the GtkCheckButton that TControl binds,
 * keeping no copy of either.
 */
#include "ui/check_box.h"

#include <gtk/gtk.h>

namespace ui {

TCheckBox::TCheckBox(TForm& Owner, std::string_view Name)
    : TControl(Owner, Name, GTK_TYPE_CHECK_BUTTON, "a GtkCheckButton") {}

std::string TCheckBox::Caption() const {
  const char* label = gtk_button_get_label(GTK_BUTTON(Handle()));
  // A button without a label gives null, which std::string cannot take.
  return label ? label : "";
}

bool TCheckBox::Checked() const {
  return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(Handle()));
}

void TCheckBox::SetChecked(bool Value) {
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(Handle()), Value);
}

} // namespace ui
