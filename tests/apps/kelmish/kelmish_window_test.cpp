// The notification poster's window on a real X server (Xvfb), made from the program's own
// layout: the fields as the window opens, the order in which Tab visits them, and a message typed
// over two lines, which the window holds with one LF between them and none after the last, as
// the request sends it.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/kelmish/kelmish_unit1.h"
#include "tests/support/recorded_request.h"
#include "tests/support/script_server.h"
#include "tests/support/secret_service_peer.h"
#include "tests/support/ui_session.h"
#include "ui/secret_store.h"
#include "ui/settings.h"

namespace kelmish {
namespace {

using netloom_test::TScriptConnection;
using netloom_test::TScriptServer;
using netloom_test::TUiSession;

const auto* kSession = ::testing::AddGlobalTestEnvironment(new TUiSession(96));

class KelmishWindow : public netloom_test::TFormTest {};

TEST_F(KelmishWindow, OpensInTheMaskedTokenAndTabVisitsItsBoxButtonStatusAndMessage) {
  TForm1 form;
  ASSERT_TRUE(netloom_test::ShowAndFocus(form));
  EXPECT_EQ(form.Memo1.Text(), "LINEステータス");
  EXPECT_EQ(form.Message.Text(), "(LINE投稿メッセージを入力)");
  EXPECT_EQ(form.AccessToken.Text(), "");
  EXPECT_EQ(form.AccessToken.TextHint(), "LINE notify 発行のトークンを指定");
  EXPECT_TRUE(form.AccessToken.Masked());
  // The token is kept nowhere unless the user asks.
  EXPECT_EQ(form.SaveToken.Caption(), "トークンを保存");
  EXPECT_FALSE(form.SaveToken.Checked());
  EXPECT_EQ(netloom_test::FocusedName(form), "AccessToken");

  const std::vector<std::string> expected = {"SaveToken", "Button1", "Memo1", "Message",
                                             "AccessToken"};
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
  ASSERT_TRUE(netloom_test::PressKeys({"Tab", "Tab", "Tab", "Tab"}));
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

// --- the token in the Secret Service ------------------------------------------------------------
//
// Each case runs against a session of its own (tests/support/secret_service_peer.h): the user's
// keyring is never reached.

// The attributes under which the window keeps the token, as secret-tool takes them.
const std::vector<std::string> kTokenAttributes = {"xdg:schema", "dev.netloom.kelmish", "program",
                                                   "kelmish"};

// The Authorization line of a recorded request, "" without one.
std::string AuthorizationOf(netloom_test::TRecordedRequest& Seen) {
  std::lock_guard lock(Seen.Mutex);
  const size_t at = Seen.Head.find("\r\nAuthorization: ");
  if (at == std::string::npos) return "";
  return Seen.Head.substr(at + 2, Seen.Head.find('\r', at + 2) - at - 2);
}

class KelmishToken : public netloom_test::TFormTest {
protected:
  void SetUp() override {
    TFormTest::SetUp();
    ASSERT_TRUE(Keyring.Start()) << Keyring.Error();
    Server = netloom_test::ServeRecording(netloom_test::OkReply("{\"status\":200}"), Seen);
  }
  // Posts and returns the Authorization line the service saw.
  std::string Post(TForm1& Form) {
    Form.SetEndpoint("http://127.0.0.1:" + Server->PortText() + "/api/notify");
    const int before = Server->Accepted();
    const std::string shown = Form.Memo1.Text();
    EXPECT_TRUE(netloom_test::ClickAt(Form.Button1.Handle()));
    EXPECT_TRUE(netloom_test::PumpUntil([&] { return Form.Memo1.Text() != shown; }, 20000));
    EXPECT_EQ(Server->Accepted(), before + 1);
    return AuthorizationOf(Seen);
  }

  netloom_test::TSecretServicePeer Keyring;
  netloom_test::TRecordedRequest Seen;
  std::unique_ptr<TScriptServer> Server;
};

// Ticked, the click stores the typed token, and a restarted window fills it in and posts with it;
// a token typed over it replaces it. The token is in no file of the session.
TEST_F(KelmishToken, TickedBox_StoresTheTokenAndARestartedWindowPostsWithIt) {
  {
    TForm1 form;
    ASSERT_TRUE(netloom_test::ShowAndFocus(form));
    form.AccessToken.SetText("tok-123");
    ASSERT_TRUE(netloom_test::ClickAt(form.SaveToken.Handle()));
    ASSERT_TRUE(form.SaveToken.Checked());
    EXPECT_EQ(Post(form), "Authorization: Bearer tok-123");
  }
  EXPECT_EQ(Keyring.Lookup(kTokenAttributes), "tok-123");
  {
    TForm1 again;
    ASSERT_TRUE(netloom_test::ShowAndFocus(again));
    EXPECT_TRUE(again.SaveToken.Checked());
    EXPECT_EQ(again.AccessToken.Text(), "tok-123");
    EXPECT_EQ(Post(again), "Authorization: Bearer tok-123");
    again.AccessToken.SetText("tok-456");
    EXPECT_EQ(Post(again), "Authorization: Bearer tok-456");
  }
  EXPECT_EQ(Keyring.Lookup(kTokenAttributes), "tok-456");
  EXPECT_FALSE(netloom_test::AnyFileHolds(Keyring.Folder(), "tok-123"));
  EXPECT_FALSE(netloom_test::AnyFileHolds(Keyring.Folder(), "tok-456"));
}

// Cleared (as it starts), the click stores nothing and removes the token stored before; the next
// window starts empty. A token another program stored under its own name stays.
TEST_F(KelmishToken, ClearedBox_StoresNothingAndRemovesTheStoredToken) {
  ASSERT_TRUE(Keyring.Store(kTokenAttributes, "old-token"));
  const std::vector<std::string> other = {"xdg:schema", "dev.netloom.sarvell", "program",
                                          "sarvell"};
  ASSERT_TRUE(Keyring.Store(other, "other-secret"));
  {
    TForm1 form;
    ASSERT_TRUE(netloom_test::ShowAndFocus(form));
    EXPECT_FALSE(form.SaveToken.Checked());
    EXPECT_EQ(form.AccessToken.Text(), "");
    form.AccessToken.SetText("typed-token");
    EXPECT_EQ(Post(form), "Authorization: Bearer typed-token");
  }
  EXPECT_EQ(Keyring.Lookup(kTokenAttributes), "");
  EXPECT_EQ(Keyring.Lookup(other), "other-secret");
  TForm1 again;
  EXPECT_FALSE(again.SaveToken.Checked());
  EXPECT_EQ(again.AccessToken.Text(), "");
  EXPECT_FALSE(netloom_test::AnyFileHolds(Keyring.Folder(), "typed-token"));
}

// Without a session bus the window opens at once with the box ticked as it was left and the
// token empty, posts all the same, and writes the token nowhere.
TEST_F(KelmishWindow, WithoutASessionBusItOpensEmptyAndStillPosts) {
  netloom_test::TSecretServicePeer session;
  ASSERT_TRUE(session.Start(netloom_test::SS_NO_BUS)) << session.Error();
  netloom_test::TRecordedRequest seen;
  const auto server = netloom_test::ServeRecording(netloom_test::OkReply("ok"), seen);
  {
    ui::TSettings settings("kelmish");
    settings.Set("TForm1", "SaveToken", "true");
    ASSERT_TRUE(settings.Save());
  }
  // No bus says so at once: the call ends well before its deadline, and the window opens
  // without waiting for one.
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_FALSE(ui::LookupSecret({"kelmish", {}}));
  EXPECT_LT(std::chrono::steady_clock::now() - asked,
            std::chrono::milliseconds(ui::SecretTimeoutMs));
  const auto opening = std::chrono::steady_clock::now();
  TForm1 form;
  EXPECT_LT(std::chrono::steady_clock::now() - opening,
            std::chrono::milliseconds(ui::SecretTimeoutMs + 5000));
  EXPECT_TRUE(form.SaveToken.Checked());
  EXPECT_EQ(form.AccessToken.Text(), "");
  ASSERT_TRUE(netloom_test::ShowAndFocus(form));
  form.SetEndpoint("http://127.0.0.1:" + server->PortText() + "/api/notify");
  form.AccessToken.SetText("typed-token");
  ASSERT_TRUE(netloom_test::ClickAt(form.Button1.Handle()));
  ASSERT_TRUE(netloom_test::PumpUntil([&] { return form.Memo1.Text() != "LINEステータス"; }));
  EXPECT_EQ(AuthorizationOf(seen), "Authorization: Bearer typed-token");
  EXPECT_FALSE(netloom_test::AnyFileHolds(session.Folder(), "typed-token"));
}

} // namespace
} // namespace kelmish
