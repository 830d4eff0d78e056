#include "tests/support/ui_session.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <iterator>

#include "tests/support/secret_service_peer.h"
#include "ui/application.h"

namespace netloom_test {
namespace {

using Clock = std::chrono::steady_clock;

std::unique_ptr<TXvfbDisplay>& Server() {
  static std::unique_ptr<TXvfbDisplay> server;
  return server;
}

std::string& Error() {
  static std::string error = "the window test session was not started";
  return error;
}

bool OnScreen(GtkWidget* Window) {
  GdkWindow* window = gtk_widget_get_window(Window);
  // GDK clears "withdrawn" when the server reports the window mapped.
  return window && gtk_widget_get_visible(Window) &&
         !(gdk_window_get_state(window) & GDK_WINDOW_STATE_WITHDRAWN);
}

std::string XId(GtkWidget* Window) {
  return std::to_string(GDK_WINDOW_XID(gtk_widget_get_window(Window)));
}

// Out of every window's way: with no window manager, the toolkit takes a window under the
// pointer to have the focus by the pointer, and a new window mapped beneath it loses typed-in
// cell edits to that.
const std::vector<std::string> kParkPointer = {"mousemove", std::to_string(TXvfbDisplay::Width - 1),
                                               std::to_string(TXvfbDisplay::Height - 1)};

// Gives the window the X server's keyboard focus; without a window manager nobody else does.
bool FocusWindow(GtkWidget* Window) {
  std::vector<std::string> args = kParkPointer;
  args.insert(args.end(), {"windowfocus", "--sync", XId(Window)});
  return Xdotool(args);
}

} // namespace

void TUiSession::SetUp() {
  Server() = std::make_unique<TXvfbDisplay>(FDpi);
  if (!Server()->Start()) {
    Error() = Server()->Error();
    return;
  }
  ::setenv("DISPLAY", Server()->Name().c_str(), 1);
  // No accessibility bus and no settings daemon on the test display.
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
  try {
    ui::Application.Initialize();
    Error().clear();
  } catch (const std::exception& E) {
    Error() = E.what();
  }
}

void TUiSession::TearDown() {
  // The toolkit keeps its connection until the process ends; nothing talks to the server after
  // the last test.
  Server().reset();
}

void SetUpFormTest() {
  ASSERT_EQ(TUiSession::StartError(), "");
  // Each test's windows remember their fields in a folder of its own, never in the home folder:
  // a test starts with the designed presets.
  char folder[] = "/tmp/netloom-config-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  ::setenv("XDG_CONFIG_HOME", folder, 1);
  // Passwords go to the Secret Service of a test that starts one, never to the user's keyring.
  KeepOffTheUserSessionBus();
  ui::Application.SetRequireDerivedFormResource(true);
  ui::Application.SetScaled(true);
}

bool AnyFileHolds(const std::string& Folder, const std::string& Text) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(Folder)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    if (bytes.find(Text) != std::string::npos) return true;
  }
  return false;
}

const std::string& TUiSession::StartError() {
  return Error();
}

TXvfbDisplay& TUiSession::Display() {
  return *Server();
}

bool PumpUntil(const std::function<bool()>& Done, int TimeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs);
  while (!Done()) {
    if (Clock::now() > deadline) return false;
    // Wait for events a little at a time, so that the deadline holds.
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
  return true;
}

void PumpFor(int Ms) {
  PumpUntil([] { return false; }, Ms);
}

bool ShowAndFocus(ui::TForm& Form) {
  Form.Show();
  GtkWidget* window = Form.Handle();
  if (!PumpUntil([&] { return OnScreen(window); })) return false;
  if (!FocusWindow(window)) return false;
  return PumpUntil([&] { return gtk_window_is_active(GTK_WINDOW(window)); });
}

std::string FocusedName(const ui::TForm& Form) {
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(Form.Handle()));
  // The component is the child of the client area that holds the focus widget.
  while (focus && gtk_widget_get_parent(focus) != Form.ClientArea())
    focus = gtk_widget_get_parent(focus);
  if (!focus) return "";
  const char* name = gtk_buildable_get_name(GTK_BUILDABLE(focus));
  return name ? name : "";
}

// Input sent through the server reaches the toolkit as events in its queue: a round trip to the
// server (xdotool has ended, so its input has been made) puts them all there, and the loop then
// handles them, so that the next step finds their effect.
bool Settle(bool Sent) {
  gdk_display_sync(gdk_display_get_default());
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  return Sent;
}

bool PressKeys(const std::vector<std::string>& Keys) {
  std::vector<std::string> args = {"key", "--delay", "30"};
  args.insert(args.end(), Keys.begin(), Keys.end());
  return Settle(Xdotool(args));
}

bool TypeText(const std::string& Text) {
  return Settle(Xdotool({"type", "--delay", "30", Text}));
}

bool ClickAt(GtkWidget* Widget) {
  GtkAllocation place;
  gtk_widget_get_allocation(Widget, &place);
  int x = 0, y = 0;
  // The allocation is relative to the widget's GDK window; its origin gives the screen.
  gdk_window_get_origin(gtk_widget_get_window(Widget), &x, &y);
  if (!gtk_widget_get_has_window(Widget)) {
    x += place.x;
    y += place.y;
  }
  x += place.width / 2;
  y += place.height / 2;
  std::vector<std::string> args = {"mousemove",       "--sync", std::to_string(x),
                                   std::to_string(y), "click",  "1"};
  args.insert(args.end(), kParkPointer.begin(), kParkPointer.end());
  return Settle(Xdotool(args));
}

bool SaveScreenshot(const ui::TForm& Form, const std::string& Path) {
  // Whatever is drawn by now is on the server before its pixels are read.
  PumpFor(50);
  GdkWindow* window = gtk_widget_get_window(Form.Handle());
  if (window == nullptr) return false;
  GdkPixbuf* image = gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window),
                                                gdk_window_get_height(window));
  if (image == nullptr) return false;
  const bool saved = gdk_pixbuf_save(image, Path.c_str(), "png", nullptr, nullptr) != 0;
  g_object_unref(image);
  if (saved) std::printf("screenshot of the window: %s\n", Path.c_str());
  return saved;
}

TDialogWatcher::TDialogWatcher(std::function<void(GtkWindow* Dialog)> OnDialog)
    : FOnDialog(std::move(OnDialog)) {
  FSource = g_timeout_add(20, Check, this);
}

TDialogWatcher::~TDialogWatcher() {
  if (FSource) g_source_remove(FSource);
}

int TDialogWatcher::Check(void* Data) {
  auto* self = static_cast<TDialogWatcher*>(Data);
  GtkWidget* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item && !found; item = item->next)
    if (GTK_IS_DIALOG(item->data) && OnScreen(GTK_WIDGET(item->data)))
      found = GTK_WIDGET(item->data);
  g_list_free(windows);
  if (!found) return G_SOURCE_CONTINUE;
  self->FSource = 0;
  self->FSeen = true;
  if (FocusWindow(found)) PumpUntil([&] { return gtk_window_is_active(GTK_WINDOW(found)); }, 5000);
  self->FOnDialog(GTK_WINDOW(found));
  return G_SOURCE_REMOVE;
}

std::string MessageText(GtkWindow* Dialog) {
  if (!GTK_IS_MESSAGE_DIALOG(Dialog)) return "";
  gchar* primary = nullptr;
  gchar* secondary = nullptr;
  g_object_get(Dialog, "text", &primary, "secondary-text", &secondary, nullptr);
  std::string text = primary ? primary : "";
  if (secondary && *secondary) text += std::string("\n") + secondary;
  g_free(primary);
  g_free(secondary);
  return text;
}

std::string ClickAndDismissMessage(GtkWidget* Button, bool& Opened) {
  std::string shown;
  bool dismissed = false;
  TDialogWatcher watcher([&shown, &dismissed](GtkWindow* Dialog) {
    shown = MessageText(Dialog);
    dismissed = PressKeys({"Return"});
  });
  Opened = ClickAt(Button) && PumpUntil([&watcher] { return watcher.Seen(); }) && dismissed;
  return shown;
}

} // namespace netloom_test
