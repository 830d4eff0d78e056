// The application object: start-up of the toolkit, the forms of the program, the event loop, and
// the handling of exceptions that escape event handlers.
//
//   ui::Application.SetRequireDerivedFormResource(true);
//   ui::Application.SetScaled(true);
//   ui::Application.Initialize();
//   ui::Application.CreateForm(Form1);
//   ui::Application.Run();
#pragma once

#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ui/forms.h"

namespace ui {

// The toolkit could not start (no display to show windows on).
class EInitError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Handles an exception that escaped the event handler of Sender.
using TExceptionEvent = std::function<void(TComponent& Sender, const std::exception& E)>;

class TApplication {
public:
  // Connects to the display; throws EInitError when there is none. The toolkit gets no command
  // line: the program's own options are handled before (HandleCommandLine) and it takes no
  // others.
  void Initialize();
  bool Initialized() const { return FInitialized; }

  // Scale the layouts of forms created from now on to the screen's resolution.
  bool Scaled() const { return FScaled; }
  void SetScaled(bool Value) { FScaled = Value; }
  // Every form class must have a stored layout: creating one without it throws ELayoutError.
  bool RequireDerivedFormResource() const { return FRequireDerivedFormResource; }
  void SetRequireDerivedFormResource(bool Value) { FRequireDerivedFormResource = Value; }

  // The screen's resolution in pixels per inch: the one the toolkit renders text at (the X
  // resource Xft.dpi), 96 when the screen names none.
  double PixelsPerInch() const;

  // Creates a form of class T, owned by the application, and sets Reference to it. The first
  // form created becomes the main form.
  template <class T>
  void CreateForm(T*& Reference) {
    auto form = std::make_unique<T>();
    Reference = form.get();
    AddForm(std::move(form));
  }
  TForm* MainForm() const { return FMainForm; }

  // Shows the main form and runs the event loop until it is closed; then frees the forms.
  void Run();
  // Ends the event loop.
  void Terminate();
  // Handles the events that are waiting (repaints, input, a close), then returns: for work
  // that runs inside an event handler and lets the window answer between its steps.
  void ProcessMessages();
  // SIGTERM, SIGINT and SIGHUP call Handler from the event loop (also from ProcessMessages)
  // instead of ending the program at once, so that the program can end its work first.
  void HandleTerminateSignals(std::function<void()> Handler);

  // What happens to an exception that escapes an event handler: OnException when assigned,
  // otherwise ShowException. The window stays open and usable either way.
  void SetOnException(TExceptionEvent Value) { FOnException = std::move(Value); }
  void HandleException(TComponent& Sender, const std::exception& E) noexcept;
  // A modal message box with the exception's message.
  void ShowException(const std::exception& E);

private:
  void AddForm(std::unique_ptr<TForm> Form);

  bool FInitialized = false;
  bool FScaled = false;
  bool FRequireDerivedFormResource = false;
  bool FRunning = false;
  std::vector<std::unique_ptr<TForm>> FForms;
  TForm* FMainForm = nullptr;
  TExceptionEvent FOnException;
  std::function<void()> FOnTerminateSignal;
};

// The program's one application object.
extern TApplication Application;

// Runs Work on the thread of the event loop (GTK's main context), queued in the order of the
// calls, as soon as the loop is free; callable from any thread. The one way a worker thread
// changes a widget. An exception that escapes Work goes to
// Application.HandleException with Sender, which must outlive the call.
void RunOnMainThread(TComponent& Sender, std::function<void()> Work);

// An option of a program's own that takes a value, given as "--Name VALUE" or "--Name=VALUE".
// Accept checks the value and keeps it; it returns "" or why the value is refused.
struct TValueOption {
  const char* Name;  // without the dashes: "endpoint"
  const char* Value; // what --help calls the value: "URL"
  const char* Help;  // its line in --help
  std::function<std::string(const std::string& Value)> Accept;
};

// What a program tells about itself on its command line.
struct TProgramInfo {
  const char* Name;    // the program's file name, as the user types it
  const char* Summary; // what the program does, in one sentence
  const char* Notes;   // further paragraphs of --help (where it keeps files); may be null
  std::vector<TValueOption> Options = {}; // the program's own options, which start its window
};

// The command line every program shares: --help prints the usage and --version "Name version"
// on standard output; the program's own options (Info.Options) are checked and kept; any other
// argument prints "Name: unknown option 'arg'" and a hint on standard error, as does an option
// without its value, and a value its option refuses prints "Name: reason". Nothing touches the
// toolkit, so all of it works without a display. Returns the exit code to end with (0 after
// --help or --version, 1 when standard output could not be written, 2 after an unknown option
// or a refused value), or -1 when the program should start: no arguments, or only its own
// options, all accepted.
int HandleCommandLine(const TProgramInfo& Info, int argc, const char* const* argv);

// The start-up every program shares: the command line handled first (without the toolkit); then
// stored layouts required, scaling on, the application initialised, MainForm created from its
// layout as the main window, BeforeRun (when given), and the event loop run until that window is
// closed. Returns the program's exit code: 0, 2 after an unknown option, or 1 after start-up
// failed, with "Program: message" on standard error (events raise into the application's handler
// instead).
template <class T>
int RunProgram(const TProgramInfo& Info, int argc, const char* const* argv, T*& MainForm,
               const std::function<void()>& BeforeRun = {}) {
  if (const int Code = HandleCommandLine(Info, argc, argv); Code >= 0) return Code;
  try {
    Application.SetRequireDerivedFormResource(true);
    Application.SetScaled(true);
    Application.Initialize();
    Application.CreateForm(MainForm);
    if (BeforeRun) BeforeRun();
    Application.Run();
  } catch (const std::exception& E) {
    std::fprintf(stderr, "%s: %s\n", Info.Name, E.what());
    return 1;
  }
  return 0;
}

} // namespace ui
