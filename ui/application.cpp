#include "ui/application.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <mutex>
#include <signal.h>
#include <string>
#include <string_view>
#include <unistd.h>
#include <utility>
#include <vector>

#include "ui/dialogs.h"

// The version --version prints: the project's own, given by the build.
#ifndef NETLOOM_VERSION
#error "NETLOOM_VERSION must be defined by the build"
#endif

namespace ui {

TApplication Application;

namespace {

void PrintHelp(const TProgramInfo& Info) {
  std::printf("Usage: %s [--help | --version]\n", Info.Name);
  if (!Info.Options.empty()) {
    std::printf("   or: %s", Info.Name);
    for (const TValueOption& Option : Info.Options)
      std::printf(" [--%s %s]", Option.Name, Option.Value);
    std::printf("\n");
  }
  std::printf("%s\n", Info.Summary);
  if (Info.Notes) std::printf("\n%s\n", Info.Notes);
  std::printf("\n"
              "Options:\n"
              "  --help     print this help and exit\n"
              "  --version  print the version and exit\n");
  for (const TValueOption& Option : Info.Options)
    std::printf("  --%s %s\n      %s\n", Option.Name, Option.Value, Option.Help);
  std::printf("\n"
              "With no option, %s opens its window.\n",
              Info.Name);
}

int Refuse(const TProgramInfo& Info, const char* Argument) {
  std::fprintf(stderr, "%s: unknown option '%s'\nTry '%s --help'.\n", Info.Name, Argument,
               Info.Name);
  return 2;
}

} // namespace

int HandleCommandLine(const TProgramInfo& Info, int argc, const char* const* argv) {
  if (argc <= 1) return -1;
  // Every argument is checked before any is acted on, so that a mistyped one is never hidden
  // behind --help or --version.
  bool help = false, version = false;
  std::vector<std::pair<const TValueOption*, std::string>> values;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help") {
      help = true;
      continue;
    }
    if (arg == "--version") {
      version = true;
      continue;
    }
    const TValueOption* option = nullptr;
    std::string value;
    for (const TValueOption& candidate : Info.Options) {
      const std::string name = std::string("--") + candidate.Name;
      if (arg == name) {
        if (i + 1 >= argc) return Refuse(Info, argv[i]);
        option = &candidate;
        value = argv[++i];
      } else if (arg.starts_with(name + "=")) {
        option = &candidate;
        value = arg.substr(name.size() + 1);
      }
      if (option) break;
    }
    if (!option) return Refuse(Info, argv[i]);
    values.emplace_back(option, std::move(value));
  }
  if (!help && !version) {
    for (const auto& [option, value] : values) {
      const std::string reason = option->Accept(value);
      if (!reason.empty()) {
        std::fprintf(stderr, "%s: --%s: %s\n", Info.Name, option->Name, reason.c_str());
        return 2;
      }
    }
    return -1;
  }
  if (help)
    PrintHelp(Info);
  else
    std::printf("%s %s\n", Info.Name, NETLOOM_VERSION);
  // A full disk or a closed pipe must not pass for success: the text is only known to be out
  // once the buffer is flushed without error.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "%s: write error: %s\n", Info.Name, std::strerror(errno));
    return 1;
  }
  return 0;
}

void TApplication::Initialize() {
  if (FInitialized) return;
  // The program's file name names its windows to the window manager.
  char path[4096];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length > 0) {
    path[length] = '\0';
    gchar* name = g_path_get_basename(path);
    g_set_prgname(name);
    g_free(name);
  }
  if (!gtk_init_check(nullptr, nullptr))
    throw EInitError("cannot open the display (is DISPLAY set to a running X server?)");
  FInitialized = true;
}

double TApplication::PixelsPerInch() const {
  // The resolution the toolkit renders text at, so that scaled layouts and their captions grow
  // together; GDK takes it from Xft.dpi and leaves it unset (negative) without one.
  const double resolution = gdk_screen_get_resolution(gdk_screen_get_default());
  return resolution > 0 ? resolution : 96.0;
}

void TApplication::AddForm(std::unique_ptr<TForm> Form) {
  if (!FMainForm) FMainForm = Form.get();
  FForms.push_back(std::move(Form));
}

void TApplication::Run() {
  if (!FMainForm) return;
  FMainForm->Show();
  FRunning = true;
  gtk_main();
  FRunning = false;
  // Forms go in the reverse order of their creation, the main form last.
  while (!FForms.empty())
    FForms.pop_back();
  FMainForm = nullptr;
}

void TApplication::Terminate() {
  if (FRunning && gtk_main_level() > 0) gtk_main_quit();
}

void TApplication::ProcessMessages() {
  while (gtk_events_pending())
    gtk_main_iteration_do(FALSE);
}

void TApplication::HandleTerminateSignals(std::function<void()> Handler) {
  FOnTerminateSignal = std::move(Handler);
  // GLib turns each signal into an event of the loop: the handler runs as any event handler
  // does, not inside the signal.
  for (const int signal : {SIGTERM, SIGINT, SIGHUP})
    g_unix_signal_add(
        signal,
        +[](gpointer Self) -> gboolean {
          auto& application = *static_cast<TApplication*>(Self);
          try {
            if (application.FOnTerminateSignal) application.FOnTerminateSignal();
          } catch (const std::exception& E) {
            std::fprintf(stderr, "exception in the signal handler: %s\n", E.what());
          }
          return G_SOURCE_CONTINUE;
        },
        this);
}

void TApplication::HandleException(TComponent& Sender, const std::exception& E) noexcept {
  // Called from the toolkit's signal handlers: nothing may leave it.
  try {
    if (FOnException)
      FOnException(Sender, E);
    else
      ShowException(E);
  } catch (const std::exception& Again) {
    std::fprintf(stderr, "exception in the exception handler: %s (handling: %s)\n", Again.what(),
                 E.what());
  } catch (...) {
    std::fprintf(stderr, "exception in the exception handler (handling: %s)\n", E.what());
  }
}

void TApplication::ShowException(const std::exception& E) {
  MessageDlg(E.what(), MT_ERROR);
}

namespace {

// The calls posted by other threads, in the order they were posted. The queue's mutex is what
// orders a worker's writes before the call that reads them on the loop's thread (GLib's own
// locks are not the C library's, which thread checkers watch).
struct TPostedCall {
  TComponent* Sender;
  std::function<void()> Work;
};
std::mutex PostedMutex;
std::deque<TPostedCall> Posted;
bool DrainAttached = false; // an idle source is attached that will run the queue

gboolean RunPosted(gpointer) {
  for (;;) {
    TPostedCall call;
    {
      std::lock_guard lock(PostedMutex);
      if (Posted.empty()) {
        DrainAttached = false;
        return G_SOURCE_REMOVE;
      }
      call = std::move(Posted.front());
      Posted.pop_front();
    }
    try {
      call.Work();
    } catch (const std::exception& E) {
      Application.HandleException(*call.Sender, E);
    }
  }
}

} // namespace

void RunOnMainThread(TComponent& Sender, std::function<void()> Work) {
  std::lock_guard lock(PostedMutex);
  Posted.push_back({&Sender, std::move(Work)});
  if (DrainAttached) return;
  DrainAttached = true;
  // An idle source on the default context, always: g_main_context_invoke would run the call at
  // once on a thread that can acquire the context while the loop is between iterations.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, RunPosted, nullptr, nullptr);
  // A call that opens a message box runs a loop of its own; the calls after it run there too.
  g_source_set_can_recurse(source, TRUE);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

} // namespace ui
