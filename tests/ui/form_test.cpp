// The widget layer on a real X server (Xvfb): forms made from their stored layouts, placed and
// scaled to the screen's resolution, the exception of an event handler shown in a message box,
// the memo's lines, the value list and the file dialog, driven by real key presses and clicks.
//
// Built twice: for a screen of 96 pixels per inch and one of 144 (NETLOOM_TEST_DPI), where a
// scaled form is one and a half times as large.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtk/gtk.h>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/ui_session.h"
#include "ui/application.h"
#include "ui/dialogs.h"
#include "ui/std_controls.h"
#include "ui/value_list_editor.h"

namespace ui {
namespace {

namespace fs = std::filesystem;
using namespace std::string_view_literals;
using netloom_test::TUiSession;

const auto* kSession = ::testing::AddGlobalTestEnvironment(new TUiSession(NETLOOM_TEST_DPI));

// The test layout (test_form.ui): one component of every kind.
class TTestForm : public TForm {
public:
  TTestForm() : TForm("TTestForm") {}
  TButton Button1{*this, "Button1"};
  TLabeledEdit Name{*this, "Name"};
  TLabeledEdit Above{*this, "Above"};
  TMemo Memo1{*this, "Memo1"};
  TValueListEditor NameValueList{*this, "NameValueList"};
  TOpenDialog OpenDialog1{*this, "OpenDialog1"};
};

class FormTest : public netloom_test::TFormTest {};

struct TBox {
  int Left, Top, Width, Height;
};

// Where the widget is in the client area, as the toolkit allocated it.
TBox Placed(const TForm& Form, GtkWidget* Widget) {
  GtkAllocation area, place;
  gtk_widget_get_allocation(Form.ClientArea(), &area);
  gtk_widget_get_allocation(Widget, &place);
  return {place.x - area.x, place.y - area.y, place.width, place.height};
}

std::string Describe(const TBox& Box) {
  return std::to_string(Box.Left) + "," + std::to_string(Box.Top) + " " +
         std::to_string(Box.Width) + "x" + std::to_string(Box.Height);
}

TEST_F(FormTest, Layout_PlacesComponentsAndLabelsScaledToTheScreen) {
  EXPECT_DOUBLE_EQ(Application.PixelsPerInch(), NETLOOM_TEST_DPI);
  for (const bool scaled : {true, false}) {
    SCOPED_TRACE(scaled ? "scaled" : "not scaled");
    Application.SetScaled(scaled);
    const double factor = scaled ? NETLOOM_TEST_DPI / 96.0 : 1.0;
    // Pixels of the layout, scaled and rounded to the nearest pixel (101 x 1.5 = 151.5 -> 152).
    const auto S = [&](int Pixels) { return static_cast<int>(std::lround(Pixels * factor)); };
    TTestForm form;
    ASSERT_TRUE(netloom_test::ShowAndFocus(form));

    struct Case {
      const char* Name;
      TControl& Control;
      TBox Design;
    };
    const Case cases[] = {
        {"Button1", form.Button1, {10, 20, 101, 31}},
        {"Name", form.Name, {180, 20, 121, 31}},
        {"Above", form.Above, {180, 81, 121, 31}},
        {"Memo1", form.Memo1, {10, 130, 200, 101}},
        {"NameValueList", form.NameValueList, {225, 130, 181, 150}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.Name);
      const TBox want = {S(c.Design.Left), S(c.Design.Top), S(c.Design.Width), S(c.Design.Height)};
      // Exactly the layout's box, whatever size the theme would give the widget.
      EXPECT_EQ(Describe(Placed(form, c.Control.Handle())), Describe(want));
      EXPECT_EQ(
          Describe({c.Control.Left(), c.Control.Top(), c.Control.Width(), c.Control.Height()}),
          Describe(want));
    }

    // A label on the left ends 3 pixels (scaled) before its edit, centred on the edit's height;
    // a label above ends 3 pixels above it, flush with its left edge. Both keep their own size.
    const TBox edit = Placed(form, form.Name.Handle());
    const TBox left = Placed(form, form.Name.EditLabel().Handle());
    EXPECT_EQ(form.Name.LabelPosition(), LP_LEFT);
    EXPECT_EQ(left.Width, S(40));
    EXPECT_EQ(left.Height, S(20));
    EXPECT_EQ(left.Left + left.Width, edit.Left - S(3));
    EXPECT_EQ(left.Top, edit.Top + (edit.Height - left.Height) / 2);
    const TBox under = Placed(form, form.Above.Handle());
    const TBox above = Placed(form, form.Above.EditLabel().Handle());
    EXPECT_EQ(form.Above.LabelPosition(), LP_ABOVE);
    EXPECT_EQ(Describe(above), Describe({under.Left, under.Top - S(3) - S(21), S(121), S(21)}));

    // The window: its place on screen and its client area.
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(form.Handle()), &x, &y);
    EXPECT_EQ(x, S(40));
    EXPECT_EQ(y, S(30));
    GtkAllocation area;
    gtk_widget_get_allocation(form.ClientArea(), &area);
    EXPECT_EQ(area.width, S(420));
    EXPECT_EQ(area.height, S(310));
    EXPECT_EQ(form.NameValueList.ColWidths(0), S(64));
    EXPECT_EQ(form.NameValueList.ColWidths(1), S(101));
  }
}

// A form class of the test whose layout lacks something it declares, or has it as another kind.
class TMissingComponentForm : public TForm {
public:
  TMissingComponentForm() : TForm("TTestForm") {}
  TButton Button2{*this, "Button2"};
};

class TWrongKindForm : public TForm {
public:
  TWrongKindForm() : TForm("TTestForm") {}
  TMemo Button1{*this, "Button1"};
};

class TNoLayoutForm : public TForm {
public:
  TNoLayoutForm() : TForm("TNoLayoutForm") {}
};

TEST_F(FormTest, CreateForm_FailsClearlyWithoutItsLayoutOrAComponent) {
  struct Case {
    const char* What;
    bool Require;
    std::function<void()> Create;
    std::string Message; // "" when creating must succeed
  };
  const Case cases[] = {
      {"no layout, layouts required", true, [] { TNoLayoutForm form; },
       "the form class TNoLayoutForm has no stored layout (resource "
       "/netloom/forms/TNoLayoutForm.ui)"},
      {"no layout, layouts not required", false, [] { TNoLayoutForm form; }, ""},
      {"a component the layout lacks", true, [] { TMissingComponentForm form; },
       "the layout of TTestForm has no component Button2"},
      {"a component of another kind", true, [] { TWrongKindForm form; },
       "the component Button1 in the layout of TTestForm must be a GtkScrolledWindow holding a "
       "GtkTextView, not GtkButton"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    Application.SetRequireDerivedFormResource(c.Require);
    if (c.Message.empty()) {
      EXPECT_NO_THROW(c.Create());
      continue;
    }
    try {
      c.Create();
      ADD_FAILURE() << "created";
    } catch (const ELayoutError& E) {
      EXPECT_EQ(std::string(E.what()), c.Message);
    }
  }
  // A failed form leaves no window behind.
  GList* windows = gtk_window_list_toplevels();
  int forms = 0;
  for (GList* item = windows; item; item = item->next)
    if (G_TYPE_CHECK_INSTANCE_TYPE(item->data, g_type_from_name("UiForm"))) ++forms;
  g_list_free(windows);
  EXPECT_EQ(forms, 0);
}

TEST_F(FormTest, ExceptionInHandler_ShowsItsMessageAndTheWindowStaysUsable) {
  TTestForm form;
  int clicks = 0;
  form.Button1.SetOnClick([&](TComponent& Sender) {
    ++clicks;
    EXPECT_EQ(&Sender, &form.Button1);
    if (clicks == 1) throw std::runtime_error("cannot write /tmp/temp/log.txt: No space left");
  });
  ASSERT_TRUE(netloom_test::ShowAndFocus(form));

  std::string shown;
  {
    netloom_test::TDialogWatcher watcher([&](GtkWindow* Dialog) {
      shown = netloom_test::MessageText(Dialog);
      // The user dismisses the box with the keyboard.
      EXPECT_TRUE(netloom_test::PressKeys({"Return"}));
    });
    ASSERT_TRUE(netloom_test::ClickAt(form.Button1.Handle()));
    ASSERT_TRUE(netloom_test::PumpUntil([&] { return clicks == 1 && watcher.Seen(); }));
    // The click handler returns once the box is closed.
    ASSERT_TRUE(netloom_test::PumpUntil([&] {
      GList* windows = gtk_window_list_toplevels();
      bool open = false;
      for (GList* item = windows; item; item = item->next)
        open = open || (GTK_IS_MESSAGE_DIALOG(item->data) &&
                        gtk_widget_get_visible(GTK_WIDGET(item->data)));
      g_list_free(windows);
      return !open;
    }));
  }
  EXPECT_EQ(shown, "cannot write /tmp/temp/log.txt: No space left");
  EXPECT_TRUE(form.Visible());

  // Still usable: the edit takes typing, and the button another click.
  ASSERT_TRUE(netloom_test::ShowAndFocus(form));
  ASSERT_TRUE(netloom_test::ClickAt(form.Name.Handle()));
  ASSERT_TRUE(netloom_test::TypeText("still here"));
  EXPECT_TRUE(netloom_test::PumpUntil([&] { return form.Name.Text() == "still here"; }))
      << form.Name.Text();
  ASSERT_TRUE(netloom_test::ClickAt(form.Button1.Handle()));
  EXPECT_TRUE(netloom_test::PumpUntil([&] { return clicks == 2; }));
}

TEST_F(FormTest, MemoLines_CountAsAPlainLineListDoes) {
  TTestForm form;
  TStringLines plain;
  plain.Add("first line");
  TLines& memo = form.Memo1.Lines();
  const std::function<void(TLines&)> steps[] = {
      [](TLines& L) { L.Add("second"); },
      [](TLines& L) { L.Add(""); },
      [](TLines& L) { L.Add("three\r\nlines\rin one\n"); },
      [](TLines& L) { L.Add("bad \xFF byte and a \0 zero"sv); },
      [](TLines& L) { L.SetText("x\r\n\r\ny"); },
      [](TLines& L) { L.Clear(); },
      [](TLines& L) { L.Add(""); },
      [](TLines& L) { L.Add("after an empty line"); },
      [](TLines& L) { L.SetText("\n"); },
      [](TLines& L) { L.Add("\t tab kept"); },
  };
  int step = 0;
  for (const auto& change : steps) {
    SCOPED_TRACE("step " + std::to_string(++step));
    change(memo);
    change(plain);
    ASSERT_EQ(memo.Count(), plain.Count());
    for (int i = 0; i < plain.Count(); ++i)
      EXPECT_EQ(memo.Strings(i), plain.Strings(i)) << "line " << i;
    EXPECT_EQ(memo.Text(), plain.Text());
    // The widget holds the lines separated by LF, with none after the last.
    const std::string text = plain.Text();
    EXPECT_EQ(form.Memo1.Text(), text.empty() ? "" : text.substr(0, text.size() - 1));
  }
  EXPECT_THROW(memo.Strings(memo.Count()), std::out_of_range);

  const fs::path file = fs::temp_directory_path() / "netloom-memo-lines.txt";
  memo.SaveToFile(file.string());
  std::ifstream in(file, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), plain.Text());
  fs::remove(file);
}

// Lines added to a memo bring its newest line into sight, however many there are; the user's own
// scrolling is not undone until the next line comes.
TEST_F(FormTest, MemoLines_TheNewestLineIsInSight) {
  TTestForm form;
  ASSERT_TRUE(netloom_test::ShowAndFocus(form));
  GtkAdjustment* scroll =
      gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(form.Memo1.Handle()));
  const auto atTheBottom = [&] {
    return gtk_adjustment_get_upper(scroll) > gtk_adjustment_get_page_size(scroll) &&
           gtk_adjustment_get_value(scroll) + gtk_adjustment_get_page_size(scroll) >=
               gtk_adjustment_get_upper(scroll) - 1;
  };
  for (int i = 0; i < 200; ++i)
    form.Memo1.Lines().Add("line " + std::to_string(i));
  EXPECT_TRUE(netloom_test::PumpUntil(atTheBottom));
  gtk_adjustment_set_value(scroll, 0);
  netloom_test::PumpUntil([] { return false; }, 100);
  EXPECT_FALSE(atTheBottom());
  form.Memo1.Lines().Add("the rest is left on the server");
  EXPECT_TRUE(netloom_test::PumpUntil(atTheBottom));
}

TEST_F(FormTest, ValueList_KeepsWhatIsTypedIntoACellEvenWhenTheFocusLeavesIt) {
  TTestForm form;
  TValueListEditor& list = form.NameValueList;
  EXPECT_EQ(list.RowCount(), 4);
  EXPECT_EQ(list.Cells(0, 0), "Name");
  EXPECT_EQ(list.Cells(1, 0), "Value");
  EXPECT_THROW(list.Cells(2, 1), std::out_of_range);
  EXPECT_THROW(list.Cells(0, 4), std::out_of_range);
  ASSERT_TRUE(netloom_test::ShowAndFocus(form));

  GtkTreeView* view = GTK_TREE_VIEW(list.TreeView());
  const auto edit = [&](int Row, int Column) {
    GtkTreePath* path = gtk_tree_path_new_from_indices(Row - 1, -1);
    gtk_widget_grab_focus(list.TreeView());
    gtk_tree_view_set_cursor(view, path, gtk_tree_view_get_column(view, Column), TRUE);
    gtk_tree_path_free(path);
  };
  // A key confirmed with Return.
  edit(1, 0);
  ASSERT_TRUE(netloom_test::TypeText("user"));
  ASSERT_TRUE(netloom_test::PressKeys({"Return"}));
  // A value typed, then straight to the button: the toolkit would drop that edit.
  edit(1, 1);
  ASSERT_TRUE(netloom_test::TypeText("alice & bob"));
  std::string seen_by_click;
  form.Button1.SetOnClick([&](TComponent&) { seen_by_click = list.Cells(1, 1); });
  ASSERT_TRUE(netloom_test::ClickAt(form.Button1.Handle()));
  EXPECT_EQ(seen_by_click, "alice & bob");
  EXPECT_EQ(list.Keys(1), "user");
  EXPECT_EQ(list.Cells(1, 1), "alice & bob");
  EXPECT_EQ(list.Keys(2), "");
  // No rows come or go.
  EXPECT_EQ(list.RowCount(), 4);
}

TEST_F(FormTest, OpenDialog_TakesTheChosenFileAndRunsOnCloseEitherWay) {
  TTestForm form;
  char folder[] = "/tmp/netloom-open-dialog-XXXXXX";
  ASSERT_TRUE(::mkdtemp(folder));
  const fs::path chosen = fs::path(folder) / "report 1.pdf";
  std::ofstream(chosen) << "x";
  int closes = 0;
  form.OpenDialog1.SetOnClose([&](TComponent& Sender) {
    ++closes;
    EXPECT_EQ(&Sender, &form.OpenDialog1);
  });
  ASSERT_TRUE(netloom_test::ShowAndFocus(form));

  struct Case {
    const char* What;
    bool Choose; // pick the file and press Open, or press Escape
  };
  const Case cases[] = {{"a file chosen and opened", true}, {"cancelled", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const int before = closes;
    netloom_test::TDialogWatcher watcher([&](GtkWindow* Dialog) {
      if (!c.Choose) {
        EXPECT_TRUE(netloom_test::PressKeys({"Escape"}));
        return;
      }
      // The dialog reads the folder in the background before it can select the file in it.
      GtkFileChooser* chooser = GTK_FILE_CHOOSER(Dialog);
      gtk_file_chooser_set_filename(chooser, chosen.c_str());
      const bool selected = netloom_test::PumpUntil([&] {
        gchar* name = gtk_file_chooser_get_filename(chooser);
        const bool found = name && chosen == name;
        g_free(name);
        return found;
      });
      EXPECT_TRUE(selected);
      // Return opens the selected file. Without the file there is nothing to open: the dialog
      // is ended so that the test goes on.
      if (!selected || !netloom_test::PressKeys({"Return"}))
        gtk_dialog_response(GTK_DIALOG(Dialog), GTK_RESPONSE_CANCEL);
    });
    EXPECT_EQ(form.OpenDialog1.Execute(), c.Choose);
    EXPECT_TRUE(watcher.Seen());
    EXPECT_EQ(closes, before + 1);
    // A cancel keeps the name chosen before.
    EXPECT_EQ(form.OpenDialog1.FileName(), chosen.string());
  }
  fs::remove_all(folder);
}

} // namespace
} // namespace ui
