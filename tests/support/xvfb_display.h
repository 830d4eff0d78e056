// A real X server for the window tests: Xvfb on a display number it picks itself (-displayfd),
// listening on no TCP port, stopped again with the test.
//
//   netloom_test::TXvfbDisplay x(144);              // a screen of 144 pixels per inch
//   if (!x.Start()) FAIL() << x.Error();
//   ::setenv("DISPLAY", x.Name().c_str(), 1);       // then start the toolkit or a program
//
// The resolution is given to the clients as the X resource Xft.dpi, which the toolkit renders
// text at, and to the server (-dpi) as its screen's physical size.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace netloom_test {

class TXvfbDisplay {
public:
  explicit TXvfbDisplay(int Dpi = 96);
  ~TXvfbDisplay();
  TXvfbDisplay(const TXvfbDisplay&) = delete;
  TXvfbDisplay& operator=(const TXvfbDisplay&) = delete;

  // Starts the server and waits until it takes clients. False, with the reason in Error(),
  // when that fails.
  bool Start();
  void Stop();

  // The screen's size in pixels: room for a dialog of the toolkit at 144 dpi.
  static constexpr int Width = 2560;
  static constexpr int Height = 1600;
  // ":<number>", for DISPLAY.
  const std::string& Name() const { return FName; }
  const std::string& Error() const { return FError; }

  // Asks the window to close as a window manager's close button does (WM_DELETE_WINDOW).
  bool CloseWindow(unsigned long Window);

private:
  bool SetResolution();

  int FDpi;
  pid_t FPid = -1;
  std::string FName;
  std::string FLog;
  std::string FError;
};

// Runs xdotool on DISPLAY with these arguments; its standard output, trimmed, goes to Output.
// True when it exited with 0. With Seconds, it is stopped after that long (and false), for the
// commands that wait (search --sync, windowfocus --sync).
bool Xdotool(const std::vector<std::string>& Args, std::string* Output = nullptr, int Seconds = 0);

} // namespace netloom_test
