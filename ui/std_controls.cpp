#include "ui/std_controls.h"

#include <algorithm>
#include <functional>
#include <gtk/gtk.h>
#include <utility>

#include "net/base/string_list.h"
#include "ui/layout_widgets.h"

namespace ui {
namespace {

std::string Owned(gchar* Text) {
  std::string result = Text ? Text : "";
  g_free(Text);
  return result;
}

} // namespace

// --- TButton -----------------------------------------------------------------------------------

TButton::TButton(TForm& Owner, std::string_view Name)
    : TControl(Owner, Name, GTK_TYPE_BUTTON, "a GtkButton") {
  Connect(Handle(), "clicked", G_CALLBACK(Clicked));
}

void TButton::Clicked(void*, TButton* Self) {
  Self->Dispatch(Self->FOnClick);
}

std::string TButton::Caption() const {
  const char* label = gtk_button_get_label(GTK_BUTTON(Handle()));
  return label ? label : "";
}

void TButton::SetCaption(std::string_view Value) {
  gtk_button_set_label(GTK_BUTTON(Handle()), ValidUtf8(Value).c_str());
}

void TButton::Click() {
  gtk_button_clicked(GTK_BUTTON(Handle()));
}

// --- TMemo -------------------------------------------------------------------------------------

namespace {

// The memo's lines over its text buffer. The buffer holds the lines separated by LF, with none
// after the last, as the user sees them; the one state the buffer cannot show, a memo holding a
// single empty line, is kept beside it so that the lines count as a plain list's would.
class TMemoLines : public TLines {
public:
  explicit TMemoLines(GtkTextBuffer* Buffer) : FBuffer(Buffer) {
    g_object_ref(FBuffer);
    // The user's typing ends the single empty line, as any change of ours does.
    FChanged = g_signal_connect(FBuffer, "changed", G_CALLBACK(+[](GtkTextBuffer*, gpointer Self) {
                                  auto* lines = static_cast<TMemoLines*>(Self);
                                  if (!lines->FWriting) lines->FOneEmptyLine = false;
                                }),
                                this);
  }
  ~TMemoLines() override {
    g_signal_handler_disconnect(FBuffer, FChanged);
    g_object_unref(FBuffer);
  }

  // Called after each Add: the memo scrolls its newest line into sight.
  void SetOnAdded(std::function<void()> Value) { FOnAdded = std::move(Value); }

  std::string Raw() const {
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(FBuffer, &start, &end);
    return Owned(gtk_text_buffer_get_text(FBuffer, &start, &end, TRUE));
  }
  // Valid UTF-8 only; line breaks other than LF become LF, as the widget shows them.
  void SetRaw(std::string_view Text) {
    netloom::TStringList lines;
    lines.SetText(Text);
    Replace(lines);
  }

protected:
  int DoCount() const override {
    if (gtk_text_buffer_get_char_count(FBuffer) == 0) return FOneEmptyLine ? 1 : 0;
    return gtk_text_buffer_get_line_count(FBuffer);
  }

  std::string DoStrings(int Index) const override {
    if (Index < 0 || Index >= DoCount())
      throw std::out_of_range("memo lines: index " + std::to_string(Index) + " out of range");
    GtkTextIter start, end;
    gtk_text_buffer_get_iter_at_line(FBuffer, &start, Index);
    end = start;
    if (!gtk_text_iter_ends_line(&end)) gtk_text_iter_forward_to_line_end(&end);
    return Owned(gtk_text_buffer_get_text(FBuffer, &start, &end, TRUE));
  }

  void DoAdd(std::string_view Line) override {
    // Every line break becomes LF, as the widget shows it; a break at the end starts an empty
    // line, as it does in a list. The text goes in with one insert, without a line list between.
    const bool empty = DoCount() == 0;
    std::string text;
    text.reserve(Line.size() + 1);
    if (!empty) text += '\n';
    for (size_t i = 0; i < Line.size(); ++i) {
      if (Line[i] == '\r') {
        text += '\n';
        if (i + 1 < Line.size() && Line[i + 1] == '\n') ++i;
      } else {
        text += Line[i];
      }
    }
    Write([&] {
      GtkTextIter end;
      gtk_text_buffer_get_end_iter(FBuffer, &end);
      gtk_text_buffer_insert(FBuffer, &end, text.data(), static_cast<int>(text.size()));
      FOneEmptyLine = empty && text.empty();
    });
    if (FOnAdded) FOnAdded();
  }

  std::string DoText() const override {
    if (DoCount() == 0) return "";
    return Raw() + '\n';
  }

  void DoSetText(std::string_view Value) override { SetRaw(Value); }

private:
  std::function<void()> FOnAdded;
  void Replace(const netloom::TStringList& Lines) {
    std::string text;
    for (int i = 0; i < Lines.Count(); ++i) {
      if (i > 0) text += '\n';
      text += Lines[i];
    }
    Write([&] {
      gtk_text_buffer_set_text(FBuffer, text.data(), static_cast<int>(text.size()));
      FOneEmptyLine = Lines.Count() == 1 && text.empty();
    });
  }

  template <class F>
  void Write(F&& Change) {
    FWriting = true;
    Change();
    FWriting = false;
  }

  GtkTextBuffer* FBuffer;
  unsigned long FChanged = 0;
  bool FWriting = false;
  bool FOneEmptyLine = false;
};

} // namespace

TMemo::TMemo(TForm& Owner, std::string_view Name)
    : TControl(Owner, Name, GTK_TYPE_SCROLLED_WINDOW, "a GtkScrolledWindow holding a GtkTextView") {
  FTextView = gtk_bin_get_child(GTK_BIN(Handle()));
  if (!GTK_IS_TEXT_VIEW(FTextView))
    throw ELayoutError("the memo " + std::string(Name) + " in the layout of " + Owner.ClassName() +
                       " must hold a GtkTextView");
  // A memo passes Tab on to the next control (Ctrl+Tab would anyway); the programs never want a
  // tab character typed into one.
  gtk_text_view_set_accepts_tab(GTK_TEXT_VIEW(FTextView), FALSE);
  auto lines = std::make_unique<TMemoLines>(gtk_text_view_get_buffer(GTK_TEXT_VIEW(FTextView)));
  // A memo that lines are added to follows its newest line, as a log does: the status line at
  // the bottom is the one the user needs to see.
  lines->SetOnAdded([this] { FollowNewestLine(); });
  FLines = std::move(lines);
}

TMemo::~TMemo() {
  if (FFollowSource != 0) g_source_remove(FFollowSource);
}

void TMemo::FollowNewestLine() {
  if (FFollowSource != 0) return;
  // Once the view has laid the new lines out: it does so in idle steps above G_PRIORITY_LOW
  // (GTK_TEXT_VIEW_PRIORITY_VALIDATE), so the end is then where the newest line is. One scroll
  // for any number of lines added in a row.
  FFollowSource = g_idle_add_full(
      G_PRIORITY_LOW,
      +[](gpointer Self) -> gboolean {
        auto* memo = static_cast<TMemo*>(Self);
        memo->FFollowSource = 0;
        GtkAdjustment* scroll = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(memo->FTextView));
        gtk_adjustment_set_value(scroll, gtk_adjustment_get_upper(scroll) -
                                             gtk_adjustment_get_page_size(scroll));
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

std::string TMemo::Text() const {
  return static_cast<const TMemoLines&>(*FLines).Raw();
}

void TMemo::SetText(std::string_view Value) {
  static_cast<TMemoLines&>(*FLines).SetRaw(ValidUtf8(Value));
}

// --- TLabeledEdit ------------------------------------------------------------------------------

std::string TBoundLabel::Caption() const {
  return gtk_label_get_text(GTK_LABEL(FLabel));
}

void TBoundLabel::SetCaption(std::string_view Value) {
  gtk_label_set_text(GTK_LABEL(FLabel), ValidUtf8(Value).c_str());
}

TLabeledEdit::TLabeledEdit(TForm& Owner, std::string_view Name)
    : TControl(Owner, Name, GTK_TYPE_ENTRY, "a GtkEntry"),
      FEditLabel(FindLabel(Owner, Handle(), std::string(Name))) {
  UiLabelPosition position =
      ui_client_area_get_label_position(UI_CLIENT_AREA(Owner.ClientArea()), FEditLabel.Handle());
  // A label that names no side stands above its edit.
  FLabelPosition = position == UI_LABEL_LEFT ? LP_LEFT : LP_ABOVE;
  // The edit takes the width the layout gives it, however few characters that holds.
  gtk_entry_set_width_chars(GTK_ENTRY(Handle()), 0);
  PlaceLabel();
}

GtkWidget* TLabeledEdit::FindLabel(TForm& Owner, GtkWidget* Edit, const std::string& Name) {
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(Owner.ClientArea()));
  for (GList* item = children; item && !found; item = item->next)
    if (GTK_IS_LABEL(item->data) && gtk_label_get_mnemonic_widget(GTK_LABEL(item->data)) == Edit)
      found = GTK_WIDGET(item->data);
  g_list_free(children);
  if (!found)
    throw ELayoutError("the labelled edit " + Name + " in the layout of " + Owner.ClassName() +
                       " has no label (a GtkLabel in the client area whose mnemonic-widget is " +
                       Name + ")");
  return found;
}

void TLabeledEdit::PlaceLabel() {
  GtkWidget* label = FEditLabel.Handle();
  int width = -1, height = -1;
  gtk_widget_get_size_request(label, &width, &height);
  if (width < 0 || height < 0) {
    GtkRequisition needed;
    gtk_widget_get_preferred_size(label, &needed, nullptr);
    if (width < 0) width = needed.width;
    if (height < 0) height = needed.height;
  }
  const int spacing = Owner().Scale(LabelSpacing);
  int x = 0, y = 0;
  if (FLabelPosition == LP_LEFT) {
    // Right edge `spacing` left of the edit, centred on the edit's height, the text against the
    // edit.
    x = Left() - spacing - width;
    y = Top() + (Height() - height) / 2;
    gtk_label_set_xalign(GTK_LABEL(label), 1.0f);
  } else {
    x = Left();
    y = Top() - spacing - height;
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  }
  gtk_label_set_yalign(GTK_LABEL(label), 0.5f);
  gtk_fixed_move(GTK_FIXED(Owner().ClientArea()), label, x, y);
}

std::string TLabeledEdit::Text() const {
  return gtk_entry_get_text(GTK_ENTRY(Handle()));
}

void TLabeledEdit::SetText(std::string_view Value) {
  gtk_entry_set_text(GTK_ENTRY(Handle()), ValidUtf8(Value).c_str());
}

std::string TLabeledEdit::TextHint() const {
  const char* hint = gtk_entry_get_placeholder_text(GTK_ENTRY(Handle()));
  return hint ? hint : "";
}

bool TLabeledEdit::Masked() const {
  return !gtk_entry_get_visibility(GTK_ENTRY(Handle()));
}

bool TLabeledEdit::ReadOnly() const {
  return !gtk_editable_get_editable(GTK_EDITABLE(Handle()));
}

// --- TProgressBar ------------------------------------------------------------------------------

TProgressBar::TProgressBar(TForm& Owner, std::string_view Name)
    : TControl(Owner, Name, GTK_TYPE_PROGRESS_BAR, "a GtkProgressBar") {
  Clear();
}

double TProgressBar::Fraction() const {
  return gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(Handle()));
}

void TProgressBar::SetFraction(double Value) {
  if (Value < 0)
    gtk_progress_bar_pulse(GTK_PROGRESS_BAR(Handle()));
  else
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(Handle()), std::min(Value, 1.0));
}

std::string TProgressBar::Text() const {
  const char* text = gtk_progress_bar_get_text(GTK_PROGRESS_BAR(Handle()));
  return text ? text : "";
}

void TProgressBar::SetText(std::string_view Value) {
  // show-text with a null text would show the percentage: an empty bar shows a blank instead.
  gtk_progress_bar_set_text(GTK_PROGRESS_BAR(Handle()), ValidUtf8(Value).c_str());
}

void TProgressBar::Clear() {
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(Handle()), 0.0);
  SetText("");
}

} // namespace ui
