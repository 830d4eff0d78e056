// What the in-process window tests share: the toolkit started on a real X server (Xvfb), the
// event loop run until something has happened, and real key presses and clicks sent through the
// X server with xdotool, as a user's would arrive.
//
//   const auto* kSession = ::testing::AddGlobalTestEnvironment(new netloom_test::TUiSession(96));
//   ...
//   ASSERT_TRUE(netloom_test::ShowAndFocus(form));
//   ASSERT_TRUE(netloom_test::PressKeys({"Tab"}));
//   ASSERT_TRUE(netloom_test::PumpUntil([&] { return FocusedName(form) == "User"; }));
//
// A modal dialog runs an event loop of its own inside the call that opened it; TDialogWatcher
// acts on it from within that loop.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/xvfb_display.h"
#include "ui/forms.h"

typedef struct _GtkWindow GtkWindow;

namespace netloom_test {

// Starts Xvfb with the given resolution, points DISPLAY at it and initialises the application;
// stops the server after the last test. A failure to start fails every test with its reason.
class TUiSession : public ::testing::Environment {
public:
  explicit TUiSession(int Dpi) : FDpi(Dpi) {}
  void SetUp() override;
  void TearDown() override;
  // Empty when the session is up.
  static const std::string& StartError();
  static TXvfbDisplay& Display();

private:
  int FDpi;
};

// What every window test sets up first: a fatal failure when the session did not start, and forms
// made as the programs make them, from their own layout (a form without one is an error) and
// scaled to the screen's resolution.
void SetUpFormTest();

// Whether any file under Folder (the windows' settings folder, say) holds Text.
bool AnyFileHolds(const std::string& Folder, const std::string& Text);

// The fixture for window tests that need nothing more.
class TFormTest : public ::testing::Test {
protected:
  void SetUp() override { SetUpFormTest(); }
};

// Runs the toolkit's events until Done() holds or TimeoutMs pass; returns Done().
bool PumpUntil(const std::function<bool()>& Done, int TimeoutMs = 10000);
// Runs the toolkit's events for Ms milliseconds.
void PumpFor(int Ms);

// Shows the form and waits until it is on screen with the keyboard focus of the X server.
bool ShowAndFocus(ui::TForm& Form);
// The layout name of the component that holds the keyboard focus in Form, or "".
std::string FocusedName(const ui::TForm& Form);

// Key presses through the X server, to the window with the keyboard focus (xdotool key names:
// "Tab", "shift+Tab", "Return", "a").
bool PressKeys(const std::vector<std::string>& Keys);
// Types text through the X server.
bool TypeText(const std::string& Text);
// A left click at the centre of the widget, through the X server.
bool ClickAt(GtkWidget* Widget);
// Keeps the form's window as it is on the X server now as a PNG file at Path, says so on
// standard output, and returns whether it was written.
bool SaveScreenshot(const ui::TForm& Form, const std::string& Path);

// While it exists, checks the toolkit's windows every few milliseconds, also inside a modal
// dialog's own event loop, and calls OnDialog once for the first visible dialog that is on
// screen (mapped by the X server); it has been given the keyboard focus by then.
class TDialogWatcher {
public:
  explicit TDialogWatcher(std::function<void(GtkWindow* Dialog)> OnDialog);
  ~TDialogWatcher();
  TDialogWatcher(const TDialogWatcher&) = delete;
  TDialogWatcher& operator=(const TDialogWatcher&) = delete;
  bool Seen() const { return FSeen; }

private:
  static int Check(void* Self);

  std::function<void(GtkWindow*)> FOnDialog;
  unsigned FSource = 0;
  bool FSeen = false;
};

// The text of a message box (primary text, then secondary text if any).
std::string MessageText(GtkWindow* Dialog);

// Clicks Button, waits for the message box the click opens and dismisses it with Return, as a
// user would. Returns the box's text; Opened is false when no box came or the key could not be
// pressed.
std::string ClickAndDismissMessage(GtkWidget* Button, bool& Opened);

} // namespace netloom_test
