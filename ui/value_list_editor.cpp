/*
 * Binds a two-column table to a tree view the layout has already built, and keeps no copy of the
 * cells: titles live in the view's columns, data in its list store. The constructor checks that
 * shape first and throws ELayoutError where it differs, so the other methods cast and index on the
 * strength of it. Typed text goes from the cell's entry through the renderer's "edited" signal
 * into the store, where Cells finds it; SetCells writes to the same store directly.
 */
#include "ui/value_list_editor.h"

#include <gtk/gtk.h>
#include <stdexcept>

#include "ui/lines.h"

namespace ui {
namespace {

constexpr int kColumns = 2;
constexpr const char* kColumnKey = "ui-value-list-column";

// The list is freed but not the renderer, which still belongs to the column. A column without
// renderers gives nullptr, which the constructor's type check rejects.
GtkCellRenderer* FirstRenderer(GtkTreeViewColumn* Column) {
  GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(Column));
  GtkCellRenderer* renderer = cells ? GTK_CELL_RENDERER(cells->data) : nullptr;
  g_list_free(cells);
  return renderer;
}

} // namespace

TValueListEditor::TValueListEditor(TForm& Owner, std::string_view Name)
    : TControl(Owner, Name, GTK_TYPE_SCROLLED_WINDOW, "a GtkScrolledWindow holding a GtkTreeView") {
  FTreeView = gtk_bin_get_child(GTK_BIN(Handle()));
  const std::string where =
      "the value list " + std::string(Name) + " in the layout of " + Owner.ClassName();
  if (!GTK_IS_TREE_VIEW(FTreeView)) throw ELayoutError(where + " must hold a GtkTreeView");
  // A table of empty cells shows where to click only through its lines.
  gtk_tree_view_set_grid_lines(GTK_TREE_VIEW(FTreeView), GTK_TREE_VIEW_GRID_LINES_BOTH);
  GtkTreeModel* model = gtk_tree_view_get_model(GTK_TREE_VIEW(FTreeView));
  // A view without a model fails here too, as the type check is false for null. Cells later reads
  // both columns as strings, so their types must hold; further store columns are allowed.
  if (!GTK_IS_LIST_STORE(model) || gtk_tree_model_get_n_columns(model) < kColumns ||
      gtk_tree_model_get_column_type(model, 0) != G_TYPE_STRING ||
      gtk_tree_model_get_column_type(model, 1) != G_TYPE_STRING)
    throw ELayoutError(where + " must show a GtkListStore of two string columns");
  if (gtk_tree_view_get_n_columns(GTK_TREE_VIEW(FTreeView)) != kColumns)
    throw ELayoutError(where + " must have two columns, keys and values");
  FStore = GTK_LIST_STORE(model);
  for (int i = 0; i < kColumns; ++i) {
    GtkTreeViewColumn* column = gtk_tree_view_get_column(GTK_TREE_VIEW(FTreeView), i);
    GtkCellRenderer* renderer = FirstRenderer(column);
    if (!GTK_IS_CELL_RENDERER_TEXT(renderer))
      throw ELayoutError(where + " must show its cells with a GtkCellRendererText");
    // Keys and values are both edited in place.
    g_object_set(renderer, "editable", TRUE, nullptr);
    // "edited" reports the row and the text but not the column, so the renderer carries its index
    // for Edited to read.
    g_object_set_data(G_OBJECT(renderer), kColumnKey, GINT_TO_POINTER(i));
    Connect(renderer, "editing-started", G_CALLBACK(EditingStarted));
    Connect(renderer, "edited", G_CALLBACK(Edited));
    // A column with no fixed width reports -1 and goes on sizing itself.
    const int width = gtk_tree_view_column_get_fixed_width(column);
    if (width > 0) gtk_tree_view_column_set_fixed_width(column, Owner.Scale(width));
  }
}

// A cell whose edit loses the focus keeps what was typed, as a grid's cell does: the toolkit
// would drop that edit (it cancels on focus-out), so that a value typed just before a click on a
// button would be lost. The edit is confirmed here first, as Return confirms it; this handler
// runs before the toolkit's, which then no longer does.
void TValueListEditor::EditingStarted(void*, void* Editable, char*, TValueListEditor*) {
  if (!GTK_IS_ENTRY(Editable)) return;
  g_signal_connect(Editable, "event", G_CALLBACK(+[](GtkWidget* Entry, GdkEvent* Event, gpointer) {
                     if (Event->type == GDK_FOCUS_CHANGE && !Event->focus_change.in)
                       gtk_cell_editable_editing_done(GTK_CELL_EDITABLE(Entry));
                     // FALSE passes the event on, so the entry still does its own focus handling.
                     return FALSE;
                   }),
                   nullptr);
}

// The renderer only reports the new text; without this store update the cell would show its old
// value again. Path counts store rows from 0, so "0" is table row 1.
void TValueListEditor::Edited(void* Renderer, char* Path, char* Text, TValueListEditor* Self) {
  const int column = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(Renderer), kColumnKey));
  GtkTreeIter iter;
  if (gtk_tree_model_get_iter_from_string(GTK_TREE_MODEL(Self->FStore), &iter, Path))
    gtk_list_store_set(Self->FStore, &iter, column, Text, -1);
}

int TValueListEditor::RowCount() const {
  return 1 + gtk_tree_model_iter_n_children(GTK_TREE_MODEL(FStore), nullptr);
}

// With three store rows RowCount() is 4: rows 0 to 3 pass and row 4 throws.
void TValueListEditor::CheckCell(int ACol, int ARow) const {
  if (ACol < 0 || ACol >= kColumns || ARow < 0 || ARow >= RowCount())
    throw std::out_of_range("value list " + Name() + ": no cell " + std::to_string(ACol) + ", " +
                            std::to_string(ARow));
}

std::string TValueListEditor::Cells(int ACol, int ARow) const {
  CheckCell(ACol, ARow);
  if (ARow == 0) {
    const char* title =
        gtk_tree_view_column_get_title(gtk_tree_view_get_column(GTK_TREE_VIEW(FTreeView), ACol));
    return title ? title : "";
  }
  GtkTreeIter iter;
  // CheckCell has proved that this row exists, so the iterator is valid.
  gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(FStore), &iter, nullptr, ARow - 1);
  gchar* text = nullptr;
  // The text arrives as a copy to be freed, or null for a cell never set, which reads as empty.
  gtk_tree_model_get(GTK_TREE_MODEL(FStore), &iter, ACol, &text, -1);
  std::string result = text ? text : "";
  g_free(text);
  return result;
}

void TValueListEditor::SetCells(int ACol, int ARow, std::string_view Value) {
  CheckCell(ACol, ARow);
  const std::string text = ValidUtf8(Value);
  if (ARow == 0) {
    gtk_tree_view_column_set_title(gtk_tree_view_get_column(GTK_TREE_VIEW(FTreeView), ACol),
                                   text.c_str());
    return;
  }
  GtkTreeIter iter;
  gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(FStore), &iter, nullptr, ARow - 1);
  gtk_list_store_set(FStore, &iter, ACol, text.c_str(), -1);
}

int TValueListEditor::ColWidths(int ACol) const {
  // Row 0 exists even in an empty table, so this tests the column alone.
  CheckCell(ACol, 0);
  GtkTreeViewColumn* column = gtk_tree_view_get_column(GTK_TREE_VIEW(FTreeView), ACol);
  const int fixed = gtk_tree_view_column_get_fixed_width(column);
  return fixed > 0 ? fixed : gtk_tree_view_column_get_width(column);
}

} // namespace ui
