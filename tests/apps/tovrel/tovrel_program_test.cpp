// The mail receiver as a whole program, as a user runs it: started on a real X server (Xvfb),
// its fields typed into and its button clicked through the X server (xdotool), against a real
// Dovecot with implicit TLS (the test CA trusted through SSL_CERT_FILE). What it leaves in the
// folder "temp" beside it is checked, its window is kept as a screenshot in the build folder
// (test-artifacts/), and closing the window ends the program.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/dovecot_suite.h"
#include "tests/support/program_session.h"
#include "tests/support/xvfb_display.h"

namespace tovrel {
namespace {

namespace fs = std::filesystem;
using netloom_test::Xdotool;

std::string ReadFile(const fs::path& Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A message with a text part and a PDF attachment, as a mail program sends it.
const std::string kAttachment(std::string_view("%PDF-1.4\n\x01\x02\xff\xfe binary\0tail", 25));
const std::string kMessage = "From: Bob <bob@example.test>\r\n"
                             "To: alice@example.test\r\n"
                             "Subject: =?UTF-8?B?5aCx5ZGK5pu4?=\r\n"
                             "MIME-Version: 1.0\r\n"
                             "Content-Type: multipart/mixed; boundary=\"b1\"\r\n"
                             "\r\n"
                             "--b1\r\n"
                             "Content-Type: text/plain; charset=UTF-8\r\n"
                             "\r\n"
                             "The report is attached.\r\n"
                             "--b1\r\n"
                             "Content-Type: application/pdf; name=\"report.pdf\"\r\n"
                             "Content-Transfer-Encoding: base64\r\n"
                             "Content-Disposition: attachment; filename=\"report.pdf\"\r\n"
                             "\r\n"
                             "JVBERi0xLjQKAQL//iBiaW5hcnkAdGFpbA==\r\n"
                             "--b1--\r\n";

class TovrelProgram : public netloom_test::TDovecotSuite {
protected:
  // The folder a program run from the build keeps its files in, emptied; the program is to
  // trust the test CA.
  static fs::path EmptyTemp() {
    const fs::path temp = fs::path(NETLOOM_TOVREL_PROGRAM).parent_path() / "temp";
    fs::remove_all(temp);
    ::setenv("SSL_CERT_FILE", Certs()->CAFile().c_str(), 1);
    return temp;
  }
  // Types the fields of the window (server localhost, user alice, password secret, the
  // implicit-TLS port) and clicks the receive button.
  static void TypeAndReceive(const std::string& Window) {
    // The window opens in the port field; Tab leads through user and password, then the box that
    // keeps the password, memo and button, to the server field. The pointer stays out of the
    // window until the click.
    const std::string port = std::to_string(Server()->TLSPort());
    ASSERT_TRUE(Xdotool({"mousemove", "0", "0", "windowfocus", "--sync", Window}));
    ASSERT_TRUE(Xdotool({"type", "--delay", "20", port}));
    ASSERT_TRUE(Xdotool({"key", "--delay", "20", "Tab"}));
    ASSERT_TRUE(Xdotool({"type", "--delay", "20", "alice"}));
    ASSERT_TRUE(Xdotool({"key", "--delay", "20", "Tab"}));
    ASSERT_TRUE(Xdotool({"type", "--delay", "20", "secret"}));
    ASSERT_TRUE(Xdotool({"key", "--delay", "20", "Tab", "Tab", "Tab", "Tab"}));
    ASSERT_TRUE(Xdotool({"type", "--delay", "20", "localhost"}));
    // The receive button: 75 x 70 pixels at 10, 10 of the window (a 96-dpi screen).
    ASSERT_TRUE(Xdotool({"mousemove", "--window", Window, "47", "45", "click", "1"}));
  }
};

TEST_F(TovrelProgram, TypedFieldsAndAClickReceiveTheMailboxIntoTemp) {
  ASSERT_TRUE(Server()->SetMailbox("alice", {kMessage})) << Server()->Error();
  const fs::path temp = EmptyTemp();
  netloom_test::TProgramOnXvfb program(NETLOOM_TOVREL_PROGRAM, NETLOOM_TEST_ARTIFACTS_DIR,
                                       "tovrel_program_test");
  ASSERT_TRUE(program.Start()) << program.Error();
  const std::string& window = program.Window();

  TypeAndReceive(window);
  ASSERT_FALSE(HasFatalFailure());
  const std::string port = std::to_string(Server()->TLSPort());

  // The run writes its log file last.
  const fs::path log_file = temp / "log.txt";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (ReadFile(log_file).find("logout") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::string text = ReadFile(log_file);
  EXPECT_EQ(text, "受信ステータス\n"
                  "Try to login localhost alice " +
                      port +
                      "\n"
                      "Login OK !\n"
                      "1 message\n"
                      "get 1 message\n"
                      "Bob <bob@example.test>\n"
                      "報告書\n"
                      "The report is attached.\n"
                      "\n"
                      "delete message\n"
                      "logout\n")
      << program.Log() << Server()->Log();
  EXPECT_EQ(text.find("secret"), std::string::npos) << "the password must never be written";
  EXPECT_EQ(ReadFile(temp / "report.pdf"), kAttachment);
  EXPECT_EQ(ReadFile(temp / "Maildir" / "new" /
                     fs::directory_iterator(temp / "Maildir" / "new")->path().filename()),
            kMessage);
  EXPECT_TRUE(Server()->MailboxFiles("alice").empty());

  // What the user saw, kept for a look.
  EXPECT_TRUE(fs::exists(program.Screenshot()));

  // Closing the window ends the program.
  ASSERT_TRUE(program.CloseWindow());
  EXPECT_EQ(program.WaitExit(20), 0) << program.Log();
}

// Closing the window, or SIGTERM, while a run is under way: the run finishes the message in hand,
// writes the log and its state, logs out, and then the program ends with 0. Every message is
// then either on the server or in the Maildir, never both and never twice.
TEST_F(TovrelProgram, ClosingTheWindowOrSigtermStopsARunCleanly) {
  for (const bool close : {true, false}) {
    SCOPED_TRACE(close ? "the window closed" : "SIGTERM");
    std::vector<std::string> messages;
    for (int i = 0; i < 600; ++i)
      messages.push_back("From: bob@example.test\r\nSubject: message " + std::to_string(i) +
                         "\r\n\r\n" + std::string(20000, static_cast<char>('a' + i % 26)) + "\r\n");
    ASSERT_TRUE(Server()->SetMailbox("alice", messages)) << Server()->Error();
    const fs::path temp = EmptyTemp();
    netloom_test::TProgramOnXvfb program(NETLOOM_TOVREL_PROGRAM, NETLOOM_TEST_ARTIFACTS_DIR,
                                         "tovrel_program_test_stop");
    ASSERT_TRUE(program.Start()) << program.Error();
    TypeAndReceive(program.Window());
    ASSERT_FALSE(HasFatalFailure());

    // The first message staged in the Maildir: the run is under way, with hundreds of messages
    // to go however fast the machine is.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const auto staged = [&temp] {
      std::error_code error;
      return !fs::is_empty(temp / "Maildir" / "tmp", error) && !error;
    };
    while (!staged() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(staged()) << program.Log();
    ASSERT_TRUE(close ? program.CloseWindow() : program.Signal(SIGTERM));
    EXPECT_EQ(program.WaitExit(60), 0) << program.Log();

    const std::string log = ReadFile(temp / "log.txt");
    // The messages handled are deleted at the logout, after the stop.
    const size_t stopped = log.find("the run was stopped; the rest is left on the server\n");
    ASSERT_NE(stopped, std::string::npos) << log;
    std::string after = log.substr(stopped);
    after = after.substr(after.find('\n') + 1);
    while (after.starts_with("delete message\n"))
      after.erase(0, 15);
    EXPECT_EQ(after, "logout\n");
    const std::vector<std::string> left = Server()->MailboxFiles("alice");
    std::vector<std::string> kept;
    for (const auto& item : fs::directory_iterator(temp / "Maildir" / "new"))
      kept.push_back(ReadFile(item.path()));
    EXPECT_FALSE(left.empty());
    EXPECT_EQ(kept.size() + left.size(), messages.size());
    std::sort(kept.begin(), kept.end());
    kept.insert(kept.end(), left.begin(), left.end());
    std::sort(kept.begin(), kept.end());
    std::sort(messages.begin(), messages.end());
    EXPECT_EQ(kept, messages);
  }
}

} // namespace
} // namespace tovrel
