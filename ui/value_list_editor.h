// A two-column table of keys and values with a title row (layout: a GtkScrolledWindow holding a
// GtkTreeView over a GtkListStore of two string columns; the store's rows are the table's data
// rows, the column titles its title row). Keys and values are edited in place; rows are neither
// added nor deleted.
#pragma once

#include <string>
#include <string_view>

#include "ui/forms.h"

typedef struct _GtkListStore GtkListStore;

namespace ui {

class TValueListEditor : public TControl {
public:
  TValueListEditor(TForm& Owner, std::string_view Name);

  // Rows counted with the title row, which is row 0; data rows are 1 to RowCount() - 1.
  int RowCount() const;
  // Column 0 holds the keys, column 1 the values; row 0 gives the column titles. Throws
  // std::out_of_range for a cell outside the table.
  std::string Cells(int ACol, int ARow) const;
  void SetCells(int ACol, int ARow, std::string_view Value);
  std::string Keys(int ARow) const { return Cells(0, ARow); }
  // Column widths in screen pixels (scaled when the form was).
  int ColWidths(int ACol) const;

  GtkWidget* TreeView() const { return FTreeView; }

private:
  static void EditingStarted(void* Renderer, void* Editable, char* Path, TValueListEditor* Self);
  static void Edited(void* Renderer, char* Path, char* Text, TValueListEditor* Self);
  void CheckCell(int ACol, int ARow) const;

  GtkWidget* FTreeView;
  GtkListStore* FStore;
};

} // namespace ui
