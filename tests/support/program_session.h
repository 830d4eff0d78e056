// A program of the tree run as a user runs it, on an X server of its own (Xvfb): DISPLAY and
// NO_AT_BRIDGE set for it, its output kept in <artifacts>/<name>.log, and its window found once it
// is on screen. The program is stopped with the object when it has not ended by then.
//
//   netloom_test::TProgramOnXvfb program(NETLOOM_SARVELL_PROGRAM, NETLOOM_TEST_ARTIFACTS_DIR,
//                                        "sarvell_program_test");
//   ASSERT_TRUE(program.Start()) << program.Error();
//   ASSERT_TRUE(netloom_test::Xdotool({"windowfocus", "--sync", program.Window()}));
//   ...
//   EXPECT_TRUE(std::filesystem::exists(program.Screenshot()));
//   ASSERT_TRUE(program.CloseWindow());
//   EXPECT_EQ(program.WaitExit(20), 0) << program.Log();
//
// Other variables the program needs (SSL_CERT_FILE) are set by the test before Start().
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include "tests/support/xvfb_display.h"

namespace netloom_test {

class TProgramOnXvfb {
public:
  // Args are the program's command line after its name.
  TProgramOnXvfb(std::string Program, std::string ArtifactsDir, std::string Name,
                 std::vector<std::string> Args = {});
  ~TProgramOnXvfb();
  TProgramOnXvfb(const TProgramOnXvfb&) = delete;
  TProgramOnXvfb& operator=(const TProgramOnXvfb&) = delete;

  // Starts the X server, then the program, and waits up to 30 s for its first visible window.
  // False, with the reason (and the program's output so far) in Error(), when one of them fails.
  bool Start();
  const std::string& Error() const { return FError; }

  // The window's id, as xdotool and import take it.
  const std::string& Window() const { return FWindow; }
  // What the program has written to its standard output and error so far.
  std::string Log() const;

  // Keeps the window as <artifacts>/<name>.png, says so on standard output and returns the
  // path; the file is missing when import failed.
  std::string Screenshot() const;
  // Asks the window to close as a window manager's close button does.
  bool CloseWindow();
  // Sends the program a signal (SIGTERM, as a session's end or `kill` does).
  bool Signal(int Number);
  // Waits for the program to end: its exit status (128 + signal when killed), or -1 when it
  // still runs after Seconds.
  int WaitExit(int Seconds);

private:
  std::string FProgram;
  std::vector<std::string> FArgs;
  std::string FArtifacts;
  std::string FName;
  std::string FLog;
  TXvfbDisplay FDisplay;
  pid_t FPid = -1;
  std::string FWindow;
  std::string FError;
};

} // namespace netloom_test
