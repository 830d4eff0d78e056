// The notification poster's window on a real X server (Xvfb), made from the program's own
// layout: the fields as the window opens, the order in which Tab visits them, and a message typed
// over two lines, which the window holds with one LF between them and none after the last, as
// the request sends it.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/kelmish/kelmish_unit1.h"
#include "tests/support/script_server.h"
#include "tests/support/ui_session.h"

namespace kelmish {
namespace {

using netloom_test::TScriptConnection;
using netloom_test::TScriptServer;
using netloom_test::TUiSession;

const auto* kSession = ::testing::AddGlobalTestEnvironment(new TUiSession(96));

class KelmishWindow : public netloom_test::TFormTest {};

TEST_F(KelmishWindow, OpensInTheMaskedTokenAndTabVisitsButtonStatusAndMessage) {
  TForm1 form;
  ASSERT_TRUE(netloom_test::ShowAndFocus(form));
  EXPECT_EQ(form.Memo1.Text(), "LINEステータス");
  EXPECT_EQ(form.Message.Text(), "(LINE投稿メッセージを入力)");
  EXPECT_EQ(form.AccessToken.Text(), "");
  EXPECT_EQ(form.AccessToken.TextHint(), "LINE notify 発行のトークンを指定");
  EXPECT_TRUE(form.AccessToken.Masked());
  EXPECT_EQ(netloom_test::FocusedName(form), "AccessToken");

  const std::vector<std::string> expected = {"Button1", "Memo1", "Message", "AccessToken"};
  std::vector<std::string> visited;
  for (size_t i = 0; i < expected.size(); ++i) {
    const std::string before = netloom_test::FocusedName(form);
    ASSERT_TRUE(netloom_test::PressKeys({"Tab"}));
    netloom_test::PumpUntil([&] { return netloom_test::FocusedName(form) != before; }, 5000);
    visited.push_back(netloom_test::FocusedName(form));
  }
  EXPECT_EQ(visited, expected);
}

TEST_F(KelmishWindow, TwoTypedLinesAreHeldWithOneLFAndNoneAfterTheLast) {
  TForm1 form;
  ASSERT_TRUE(netloom_test::ShowAndFocus(form));
  form.Message.SetText("");
  ASSERT_TRUE(netloom_test::PressKeys({"Tab", "Tab", "Tab"}));
  ASSERT_TRUE(
      netloom_test::PumpUntil([&] { return netloom_test::FocusedName(form) == "Message"; }));
  ASSERT_TRUE(netloom_test::TypeText("first"));
  ASSERT_TRUE(netloom_test::PressKeys({"Return"}));
  ASSERT_TRUE(netloom_test::TypeText("second"));
  ASSERT_TRUE(netloom_test::PumpUntil([&] { return form.Message.Text().ends_with("second"); }));
  EXPECT_EQ(form.Message.Text(), "first\nsecond");
}

// A token pasted with a line break inside would add header lines of its own: the window says so
// in a message box and sends nothing.
TEST_F(KelmishWindow, ATokenWithALineBreakIsRefusedInAMessageBoxAndNothingIsSent) {
  TScriptServer server([](TScriptConnection&) {});
  TForm1 form;
  ASSERT_TRUE(netloom_test::ShowAndFocus(form));
  form.SetEndpoint("http://127.0.0.1:" + server.PortText() + "/api/notify");
  form.AccessToken.SetText("abc\r\nX-Injected: 1");
  ASSERT_EQ(form.AccessToken.Text(), "abc\r\nX-Injected: 1");
  bool opened = false;
  const std::string shown = netloom_test::ClickAndDismissMessage(form.Button1.Handle(), opened);
  ASSERT_TRUE(opened);
  EXPECT_EQ(shown, ETokenError().what());
  netloom_test::PumpFor(200);
  EXPECT_EQ(server.Accepted(), 0);
  EXPECT_EQ(form.Memo1.Text(), "LINEステータス");
}

// A post that fails says why in the memo's last line.
TEST_F(KelmishWindow, AFailedPostSaysWhyInTheMemo) {
  std::string port;
  {
    TScriptServer gone([](TScriptConnection&) {});
    port = gone.PortText();
  }
  TForm1 form;
  ASSERT_TRUE(netloom_test::ShowAndFocus(form));
  form.SetEndpoint("http://127.0.0.1:" + port + "/api/notify");
  form.AccessToken.SetText("token");
  ASSERT_TRUE(netloom_test::ClickAt(form.Button1.Handle()));
  ASSERT_TRUE(netloom_test::PumpUntil([&] { return form.Memo1.Text() != "LINEステータス"; }));
  EXPECT_EQ(form.Memo1.Text(), "LINEステータス\n" + std::string(PostFailedPrefix) +
                                   "nothing answers at 127.0.0.1 port " + port +
                                   " (connection refused)");
}

} // namespace
} // namespace kelmish
