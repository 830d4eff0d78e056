// The form poster as a whole program, as a user runs it: started on a real X server (Xvfb), its
// URL, user name and password typed and its POST button clicked through the X server (xdotool),
// against a scripted loopback server that records the request. Its window, with the reply in the
// memo, is kept as a screenshot in the build folder (test-artifacts/), and closing the window
// ends the program.
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "net/codec/transfer_codec.h"
#include "tests/support/program_session.h"
#include "tests/support/recorded_request.h"
#include "tests/support/script_server.h"
#include "tests/support/stalling_server.h"
#include "tests/support/xvfb_display.h"

namespace sarvell {
namespace {

namespace fs = std::filesystem;
using netloom_test::TScriptConnection;
using netloom_test::TScriptServer;
using netloom_test::Xdotool;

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
    c.Send(netloom_test::OkReply(reply));
  });

  netloom_test::TProgramOnXvfb program(NETLOOM_SARVELL_PROGRAM, NETLOOM_TEST_ARTIFACTS_DIR,
                                       "sarvell_program_test");
  ASSERT_TRUE(program.Start()) << program.Error();
  const std::string& window = program.Window();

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
  program.Screenshot();
  // The POST button: 102 x 32 pixels at 10, 13.of the window (a 96-dpi screen).
  ASSERT_TRUE(Xdotool({"mousemove", "--window", window, "61", "29", "click", "1"}));

  ASSERT_TRUE(server.WaitIdle(1, 60000)) << program.Log();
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
  EXPECT_TRUE(fs::exists(program.Screenshot()));

  // Closing the window ends the program.
  ASSERT_TRUE(program.CloseWindow());
  EXPECT_EQ(program.WaitExit(20), 0) << program.Log();
}

// Closing the window while a post waits for a reply that never comes: the post is cancelled,
// the program ends, and the server sees the connection end without another byte. The window
// during the wait (the button reads キャンセル, the bar and the title show the bytes sent) is kept
// as a screenshot.
TEST(SarvellProgram, ClosingTheWindowDuringAPostCancelsItAndEndsTheProgram) {
  netloom_test::TStallingServer server(netloom_test::SM_NeverAnswer);
  netloom_test::TProgramOnXvfb program(NETLOOM_SARVELL_PROGRAM, NETLOOM_TEST_ARTIFACTS_DIR,
                                       "sarvell_program_test.waiting");
  ASSERT_TRUE(program.Start()) << program.Error();
  const std::string& window = program.Window();
  ASSERT_TRUE(Xdotool({"mousemove", "0", "0", "windowfocus", "--sync", window}));
  ASSERT_TRUE(Xdotool({"key", "--delay", "20", "Tab", "Tab", "ctrl+a"}));
  ASSERT_TRUE(Xdotool({"type", "--delay", "20", server.URL()}));
  // The POST button: 102 x 32 pixels at 10, 13.
  ASSERT_TRUE(Xdotool({"mousemove", "--window", window, "61", "29", "click", "1"}));
  ASSERT_TRUE(server.WaitStalled(60000)) << program.Log();

  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(fs::exists(program.Screenshot()));

  ASSERT_TRUE(program.CloseWindow());
  EXPECT_EQ(program.WaitExit(20), 0) << program.Log();
  server.Drain();
  ASSERT_TRUE(server.WaitClientGone());
  EXPECT_EQ(server.BytesInAll(), server.BytesAtStall());
}

} // namespace
} // namespace sarvell
