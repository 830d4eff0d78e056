/*
 * Runs an Xvfb process for the window tests and reaches it through short-lived connections and
 * xdotool processes. Start spawns the server, learns its display number through a pipe and has
 * SetResolution store the text resolution on the root window before it returns. Failures after the
 * spawn and the destructor go through Stop, which ends the process and removes its log. Xdotool
 * shares no state with the class, so DISPLAY must already name the server.
 */
#include "xvfb_display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dovecot_peer.h"

namespace netloom_test {
namespace {

using Clock = std::chrono::steady_clock;

// Reads what the child writes to Fd until it closes it or Seconds pass.
std::string ReadAll(int Fd, int Seconds) {
  std::string text;
  const auto deadline = Clock::now() + std::chrono::seconds(Seconds);
  while (Clock::now() < deadline) {
    pollfd wait = {Fd, POLLIN, 0};
    const int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    // Clamped at 0 because poll takes a negative timeout as no limit.
    const int ready = ::poll(&wait, 1, left > 0 ? left : 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buffer[256];
    const ssize_t got = ::read(Fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
    // -displayfd writes the number and a line end once the server takes clients.
    if (text.find('\n') != std::string::npos) break;
  }
  return text;
}

} // namespace

TXvfbDisplay::TXvfbDisplay(int Dpi) : FDpi(Dpi) {}

TXvfbDisplay::~TXvfbDisplay() {
  Stop();
}

bool TXvfbDisplay::Start() {
  if (FPid > 0) return true;
  int pipe[2];
  if (::pipe(pipe) != 0) {
    FError = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  // Only the write end goes to the server.
  ::fcntl(pipe[0], F_SETFD, FD_CLOEXEC);
  char log[] = "/tmp/netloom-xvfb-XXXXXX";
  const int log_fd = ::mkstemp(log);
  if (log_fd >= 0) ::close(log_fd);
  FLog = log;
  // The child finds the pipe by its descriptor number, so the write end is left without
  // close-on-exec. Without -noreset the server would reset when its last client leaves, and the
  // resource set by SetResolution's brief connection would be lost.
  FPid = Spawn({"Xvfb", "-displayfd", std::to_string(pipe[1]), "-screen", "0",
                std::to_string(Width) + "x" + std::to_string(Height) + "x24", "-dpi",
                std::to_string(FDpi), "-nolisten", "tcp", "-noreset"},
               FLog);
  ::close(pipe[1]);
  // Our copy of the write end is closed by now, so a server that exits early ends the read instead
  // of using up the 20 s.
  const std::string number = ReadAll(pipe[0], 20);
  ::close(pipe[0]);
  // Digits without a line end may be cut short: "1" could be the start of "12".
  if (FPid < 0 || number.empty() || number.find('\n') == std::string::npos) {
    FError = "Xvfb did not start within 20 s";
    Stop();
    return false;
  }
  // "99\n" becomes ":99".
  FName = ":" + number.substr(0, number.find('\n'));
  return SetResolution();
}

// GDK reads Xft.dpi from the resource database of the root window (what xrdb writes) when it
// opens the display, so it is in place before any client connects.
bool TXvfbDisplay::SetResolution() {
  Display* display = XOpenDisplay(FName.c_str());
  if (!display) {
    FError = "cannot connect to Xvfb on " + FName;
    Stop();
    return false;
  }
  const std::string resources = "Xft.dpi:\t" + std::to_string(FDpi) + "\n";
  XChangeProperty(display, DefaultRootWindow(display), XA_RESOURCE_MANAGER, XA_STRING, 8,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(resources.data()),
                  static_cast<int>(resources.size()));
  // Closing also flushes the queued property change; the property outlives this connection.
  XCloseDisplay(display);
  return true;
}

// Can be called repeatedly: the cleared FPid and FLog make a second call do nothing.
void TXvfbDisplay::Stop() {
  if (FPid > 0) StopChild(FPid, 5);
  FPid = -1;
  if (!FLog.empty()) ::unlink(FLog.c_str());
  FLog.clear();
}

bool TXvfbDisplay::CloseWindow(unsigned long Window) {
  Display* display = XOpenDisplay(FName.c_str());
  if (!display) return false;
  XEvent event = {};
  event.xclient.type = ClientMessage;
  event.xclient.window = Window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the event goes to the client that created the window. True means only
  // that it was sent, not that the window has closed.
  const bool sent = XSendEvent(display, Window, False, NoEventMask, &event) != 0;
  XCloseDisplay(display);
  return sent;
}

bool Xdotool(const std::vector<std::string>& Args, std::string* Output, int Seconds) {
  std::vector<std::string> command;
  // On expiry timeout exits with 124, which counts as failure.
  if (Seconds > 0) command = {"timeout", std::to_string(Seconds)};
  command.push_back("xdotool");
  command.insert(command.end(), Args.begin(), Args.end());
  char log[] = "/tmp/netloom-xdotool-XXXXXX";
  const int log_fd = ::mkstemp(log);
  if (log_fd < 0) return false;
  ::close(log_fd);
  const bool ok = Run(command, log);
  if (Output) {
    FILE* file = std::fopen(log, "rb");
    Output->clear();
    if (file) {
      char buffer[256];
      size_t got = 0;
      while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        Output->append(buffer, got);
      std::fclose(file);
    }
    // xdotool ends its output with a line end: "4194307\n" becomes "4194307".
    while (!Output->empty() && (Output->back() == '\n' || Output->back() == ' '))
      Output->pop_back();
  }
  ::unlink(log);
  return ok;
}

} // namespace netloom_test
