// A check box: a caption with a box the user ticks or clears (layout: a GtkCheckButton, whose
// label is the caption).
#pragma once

#include <string>
#include <string_view>

#include "ui/forms.h"

namespace ui {

class TCheckBox : public TControl {
public:
  TCheckBox(TForm& Owner, std::string_view Name);

  std::string Caption() const;
  // Whether the box is ticked; the layout gives it as "active".
  bool Checked() const;
  void SetChecked(bool Value);
};

} // namespace ui
