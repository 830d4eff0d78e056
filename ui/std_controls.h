// The standard controls: button, memo, labelled edit and progress bar.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "ui/forms.h"
#include "ui/lines.h"

typedef struct _GtkTextBuffer GtkTextBuffer;

namespace ui {

// A push button (layout: GtkButton).
class TButton : public TControl {
public:
  TButton(TForm& Owner, std::string_view Name);

  std::string Caption() const;
  void SetCaption(std::string_view Value);
  // Runs when the button is clicked, by mouse or keyboard.
  const TNotifyEvent& OnClick() const { return FOnClick; }
  void SetOnClick(TNotifyEvent Value) { FOnClick = std::move(Value); }
  // Clicks the button as the user would.
  void Click();

private:
  static void Clicked(void* Widget, TButton* Self);

  TNotifyEvent FOnClick;
};

// A multi-line text box (layout: a GtkScrolledWindow holding a GtkTextView). Tab moves the focus
// on to the next control instead of typing a tab; the layout decides word wrap and scroll bars.
class TMemo : public TControl {
public:
  TMemo(TForm& Owner, std::string_view Name);
  ~TMemo() override;

  // The text as lines: Lines().Add appends a line below the others, Lines().Text() ends every
  // line with LF.
  TLines& Lines() { return *FLines; }
  const TLines& Lines() const { return *FLines; }
  // The whole text as the widget holds it: lines separated by single LF bytes, none after the
  // last one.
  std::string Text() const;
  void SetText(std::string_view Value);

  GtkWidget* TextView() const { return FTextView; }

private:
  // Scrolls the newest line into sight once the view has laid it out.
  void FollowNewestLine();

  GtkWidget* FTextView;
  std::unique_ptr<TLines> FLines;
  unsigned FFollowSource = 0; // the pending scroll's idle source
};

enum TLabelPosition : int { LP_LEFT, LP_ABOVE };

// The caption label of a labelled edit (layout: a GtkLabel whose mnemonic-widget is the edit).
class TBoundLabel {
public:
  explicit TBoundLabel(GtkWidget* Label) : FLabel(Label) {}

  std::string Caption() const;
  void SetCaption(std::string_view Value);
  GtkWidget* Handle() const { return FLabel; }

private:
  GtkWidget* FLabel;
};

// A one-line edit with a caption label beside it (layout: a GtkEntry, and a GtkLabel for it).
// The label keeps the size the layout gives it and stands, 3 pixels (scaled) from the edit,
// either on its left, right-aligned and centred on the edit's height, or above it, aligned with
// its left edge.
class TLabeledEdit : public TControl {
public:
  TLabeledEdit(TForm& Owner, std::string_view Name);

  // UTF-8, as typed.
  std::string Text() const;
  void SetText(std::string_view Value);
  // Shown in grey while the edit is empty.
  std::string TextHint() const;
  // Whether typed characters are shown masked.
  bool Masked() const;
  bool ReadOnly() const;

  TBoundLabel& EditLabel() { return FEditLabel; }
  TLabelPosition LabelPosition() const { return FLabelPosition; }
  static constexpr int LabelSpacing = 3;

private:
  static GtkWidget* FindLabel(TForm& Owner, GtkWidget* Edit, const std::string& Name);
  void PlaceLabel();

  TBoundLabel FEditLabel;
  TLabelPosition FLabelPosition = LP_LEFT;
};

// A progress bar with its text on it (layout: a GtkProgressBar with show-text): a job's bytes
// sent or received. Between jobs it is empty, no fill and no text, and keeps its place, so that
// nothing around it moves when a job starts or ends.
class TProgressBar : public TControl {
public:
  TProgressBar(TForm& Owner, std::string_view Name);

  // The fill from 0 to 1. Below 0: the end is unknown, and each call moves a block to and fro
  // instead, so that the bar still shows that the job goes on.
  double Fraction() const;
  void SetFraction(double Value);
  std::string Text() const;
  void SetText(std::string_view Value);
  // Empty again: no fill, no text.
  void Clear();
};

} // namespace ui
