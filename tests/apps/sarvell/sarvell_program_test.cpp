// The form poster as a whole program, as a user runs it: started on a real X server (Xvfb), its
// URL, user name and password typed and its POST button clicked through the X server (xdotool),
// against a scripted loopback server that records the request. Its window, with the reply in the
// memo, is kept as a screenshot in the build folder (test-artifacts/), and closing the window
// ends the program.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <sys/wait.h>
#include <thread>

#include <gtest/gtest.h>

#include "net/codec/transfer_codec.h"
#include "tests/support/dovecot_peer.h"
#include "tests/support/script_server.h"
#include "tests/support/xvfb_display.h"

namespace sarvell {
namespace {

namespace fs = std::filesystem;
using netloom_test::TScriptConnection;
using netloom_test::TScriptServer;
using netloom_test::Xdotool;

std::string ReadFile(const fs::path& Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Waits for Pid to end; its exit status, or -1 when it is still running after Seconds.
int WaitExit(pid_t Pid, int Seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(Seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(Pid, &status, WNOHANG) == Pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return -1;
}

TEST(SarvellProgram, TypedFieldsAndAClickPostTheFormAndShowTheReply) {
  std::mutex mutex;
  std::string request;
  TScriptServer server([&](TScriptConnection& c) {
    std::string bytes, byte;
    while (!bytes.ends_with("--\r\n\r\n") && c.ReadBytes(byte, 1, 30000))
      bytes += byte;
    {
      std::lock_guard lock(mutex);
      request = bytes;
    }
    const std::string reply = "{\n  \"form\": {},\n  \"user\": \"bob\"\n}";
    c.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(reply.size()) + "\r\n\r\n" +
           reply);
  });

  netloom_test::TXvfbDisplay display;
  ASSERT_TRUE(display.Start()) << display.Error();
  const fs::path artifacts = NETLOOM_TEST_ARTIFACTS_DIR;
  fs::create_directories(artifacts);
  ::setenv("DISPLAY", display.Name().c_str(), 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);
  const std::string log = (artifacts / "sarvell_program_test.log").string();
  fs::remove(log);
  const pid_t pid = netloom_test::Spawn({NETLOOM_SARVELL_PROGRAM}, log);
  ASSERT_GT(pid, 0);
  struct TStop {
    pid_t Pid;
    ~TStop() {
      if (Pid > 0) netloom_test::StopChild(Pid, 5);
    }
  } stop{pid};

  std::string window;
  ASSERT_TRUE(netloom_test::Run({"timeout", "30", "xdotool", "search", "--sync", "--onlyvisible",
                                 "--pid", std::to_string(pid)},
                                log + ".search"));
  {
    std::ifstream found(log + ".search");
    std::getline(found, window);
  }
  fs::remove(log + ".search");
  ASSERT_FALSE(window.empty()) << ReadFile(log);

  // The window opens on the POST button; Tab leads through the memo to the URL, whose preset is
  // selected and typed over, then to user name and password.
  const std::string url = "http://127.0.0.1:" + server.PortText() + "/post";
  ASSERT_TRUE(Xdotool({"mousemove", "0", "0", "windowfocus", "--sync", window}));
  ASSERT_TRUE(Xdotool({"key", "--delay", "20", "Tab", "Tab", "ctrl+a"}));
  ASSERT_TRUE(Xdotool({"type", "--delay", "20", url}));
  ASSERT_TRUE(Xdotool({"key", "--delay", "20", "Tab"}));
  ASSERT_TRUE(Xdotool({"type", "--delay", "20", "bob"}));
  ASSERT_TRUE(Xdotool({"key", "--delay", "20", "Tab"}));
  ASSERT_TRUE(Xdotool({"type", "--delay", "20", "pa ss"}));
  // The POST button: 102 x 32 pixels at 10, 13 of the window (a 96-dpi screen).
  ASSERT_TRUE(Xdotool({"mousemove", "--window", window, "61", "29", "click", "1"}));

  ASSERT_TRUE(server.WaitIdle(1, 60000)) << ReadFile(log);
  {
    std::lock_guard lock(mutex);
    const size_t at = request.find("boundary=");
    ASSERT_NE(at, std::string::npos) << request;
    const std::string boundary = request.substr(at + 9, 25);
    // Nothing in the table and no file: only the closing delimiter.
    const std::string body = "--" + boundary + "--\r\n\r\n";
    EXPECT_TRUE(request.starts_with("POST /post HTTP/1.0\r\nHost: 127.0.0.1:" + server.PortText() +
                                    "\r\nAuthorization: Basic " +
                                    netloom::EncodeBase64("bob:pa ss") + "\r\n"))
        << request;
    EXPECT_TRUE(request.ends_with("\r\nContent-Length: " + std::to_string(body.size()) +
                                  "\r\nHeader: content\r\n\r\n" + body))
        << request;
  }

  // What the user saw, the reply in the memo, kept for a look.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::string shot = (artifacts / "sarvell_program_test.png").string();
  netloom_test::Run({"import", "-window", window, shot}, log + ".import");
  fs::remove(log + ".import");
  std::printf("screenshot of the window: %s\n", shot.c_str());
  EXPECT_TRUE(fs::exists(shot));

  // Closing the window ends the program.
  ASSERT_TRUE(display.CloseWindow(std::stoul(window)));
  EXPECT_EQ(WaitExit(pid, 20), 0) << ReadFile(log);
  stop.Pid = -1;
}

} // namespace
} // namespace sarvell
