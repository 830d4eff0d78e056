// The notification poster's window on a real X server (Xvfb), made from the program's own
// layout: the fields as the window opens, the order in which Tab visits them, and a message typed
// over two lines, which the window holds with one LF between them and none after the last, as
// the request sends it.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <gtk/gtk.h>
#include <iostream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "apps/kelmish/kelmish_unit1.h"
#include "net/http/http_send.h"
#include "tests/support/recorded_request.h"
#include "tests/support/script_server.h"
#include "tests/support/secret_service_peer.h"
#include "tests/support/stalling_server.h"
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

// --- the post on its worker ----------------------------------------------------------------------

// A message of about Size bytes, in lines as a user types them.
std::string LongMessage(size_t Size) {
  std::string text;
  while (text.size() < Size)
    text += std::string(63, 'm') + "\n";
  text.pop_back();
  return text;
}

// A 2 MiB message to a server that has stopped reading: while the worker is blocked in its send,
// a key typed into the token field shows up, the button reads キャンセル, and the bar and title
// show the bytes sent so far. Released, the server reads the rest and answers; the reply joins
// the memo, and the button, bar and title are as before.
TEST_F(KelmishWindow, TheWindowAnswersWhileAPostIsStalledAndTheBarAndTitleFollowIt) {
  netloom_test::TStallingServer server(netloom_test::SM_StopReading, "{\"status\":200}");
  TForm1 form;
  ASSERT_TRUE(netloom_test::ShowAndFocus(form));
  form.SetEndpoint(server.URL());
  form.Message.SetText(LongMessage(2 * 1024 * 1024));
  const std::string title = form.Caption();
  const std::string caption = form.Button1.Caption();
  ASSERT_TRUE(netloom_test::ClickAt(form.Button1.Handle()));
  ASSERT_TRUE(netloom_test::PumpUntil([&] { return server.Stalled(); }, 30000));
  EXPECT_TRUE(form.Posting());
  EXPECT_EQ(form.Button1.Caption(), PostCancelCaption);
  ASSERT_TRUE(netloom_test::PumpUntil([&] {
    return form.ProgressBar1.Text().starts_with("送信中 ");
  })) << form.ProgressBar1.Text();
  EXPECT_TRUE(form.ProgressBar1.Text().ends_with(" / 2049 KiB")) << form.ProgressBar1.Text();
  EXPECT_GT(form.ProgressBar1.Fraction(), 0.0);
  EXPECT_LT(form.ProgressBar1.Fraction(), 0.5);
  EXPECT_EQ(form.Caption(), title + " — " + form.ProgressBar1.Text());

  form.AccessToken.SetFocus();
  ASSERT_TRUE(netloom_test::PumpUntil([&] { return form.AccessToken.Focused(); }));
  ASSERT_TRUE(netloom_test::TypeText("k"));
  EXPECT_TRUE(netloom_test::PumpUntil([&] { return form.AccessToken.Text() == "k"; }, 5000));
  EXPECT_TRUE(form.Posting());

  server.Release();
  std::set<std::string> texts;
  ASSERT_TRUE(netloom_test::PumpUntil(
      [&] {
        if (form.Posting()) texts.insert(form.ProgressBar1.Text());
        return !form.Posting();
      },
      60000));
  EXPECT_TRUE(server.GotWholeRequest());
  EXPECT_GE(texts.size(), 2u) << testing::PrintToString(texts);
  EXPECT_EQ(form.Memo1.Text(), "LINEステータス\n{\"status\":200}");
  EXPECT_EQ(form.Button1.Caption(), caption);
  EXPECT_EQ(form.Caption(), title);
  EXPECT_EQ(form.ProgressBar1.Text(), "");
}

// A post cancelled by the button or by closing the window, stalled in its send or in its wait
// for a reply: it ends at once, the memo says it was cancelled, and the server gets nothing more
// than it held when it stalled. A close also closes the window.
struct TCancelCase {
  const char* Name;
  netloom_test::TStallMode Mode;
  size_t MessageSize;
  bool ByClose;
};

class KelmishCancel : public ::testing::TestWithParam<TCancelCase> {
protected:
  void SetUp() override { netloom_test::SetUpFormTest(); }
};

TEST_P(KelmishCancel, EndsThePostAtOnceAndTheMemoSaysItWasCancelled) {
  const TCancelCase& Case = GetParam();
  netloom_test::TStallingServer server(Case.Mode);
  TForm1 form;
  ASSERT_TRUE(netloom_test::ShowAndFocus(form));
  form.SetEndpoint(server.URL());
  form.Message.SetText(LongMessage(Case.MessageSize));
  const std::string title = form.Caption();
  ASSERT_TRUE(netloom_test::ClickAt(form.Button1.Handle()));
  ASSERT_TRUE(netloom_test::PumpUntil([&] { return server.Stalled(); }, 30000));
  ASSERT_TRUE(form.Posting());

  const auto start = std::chrono::steady_clock::now();
  if (Case.ByClose)
    gtk_window_close(GTK_WINDOW(form.Handle()));
  else
    ASSERT_TRUE(netloom_test::ClickAt(form.Button1.Handle()));
  ASSERT_TRUE(netloom_test::PumpUntil([&] { return !form.Posting(); }, 20000));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  std::cout << "the post ended " << took.count() << " ms after the cancel\n";
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_EQ(form.Memo1.Text(), "LINEステータス\n" + std::string(PostFailedPrefix) +
                                   netloom::THTTPSend::kCancelledText);
  EXPECT_EQ(form.Caption(), title);
  EXPECT_EQ(form.Visible(), !Case.ByClose);

  server.Drain();
  ASSERT_TRUE(netloom_test::PumpUntil([&] { return server.ClientGone(); }));
  EXPECT_LE(server.BytesInAll(), server.BytesAtStall());
}

INSTANTIATE_TEST_SUITE_P(
    Stalled, KelmishCancel,
    ::testing::Values(TCancelCase{"PostToAServerThatStoppedReading_ByTheButton",
                                  netloom_test::SM_StopReading, 2 * 1024 * 1024, false},
                      TCancelCase{"ReplyThatNeverComes_ByTheButton", netloom_test::SM_NeverAnswer,
                                  100, false},
                      TCancelCase{"PostToAServerThatStoppedReading_ByClosingTheWindow",
                                  netloom_test::SM_StopReading, 2 * 1024 * 1024, true}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// --- what the window remembers -------------------------------------------------------------------

// Moved and resized through the X server as a user would, then closed: the next window opens in
// the same place at the same size. settings.ini, 0600, holds neither the token nor the message.
TEST_F(KelmishWindow, ItsPlaceAndSizeComeBackAfterARestartButNeverTheTokenOrMessage) {
  const auto bounds = [](const TForm1& Form) {
    int left = 0, top = 0, width = 0, height = 0;
    Form.GetBounds(left, top, width, height);
    return std::vector<int>{left, top, width, height};
  };
  const std::vector<int> moved = {133, 71, 420, 350};
  {
    TForm1 form;
    ASSERT_TRUE(netloom_test::ShowAndFocus(form));
    ASSERT_NE(bounds(form), moved);
    form.AccessToken.SetText("tok-3x4mpl3-s3cr3t");
    form.Message.SetText("a private message");
    // The window that has the X server's keyboard focus is this one.
    std::string window;
    ASSERT_TRUE(netloom_test::Xdotool({"getwindowfocus"}, &window));
    while (!window.empty() && (window.back() == '\n' || window.back() == ' '))
      window.pop_back();
    ASSERT_TRUE(netloom_test::Xdotool({"windowmove", "--sync", window, "133", "71"}));
    ASSERT_TRUE(netloom_test::Xdotool({"windowsize", "--sync", window, "420", "350"}));
    ASSERT_TRUE(netloom_test::PumpUntil([&] { return bounds(form) == moved; }, 5000))
        << testing::PrintToString(bounds(form));
    gtk_window_close(GTK_WINDOW(form.Handle()));
    ASSERT_TRUE(netloom_test::PumpUntil([&] { return !form.Visible(); }));
  }
  TForm1 again;
  ASSERT_TRUE(netloom_test::ShowAndFocus(again));
  EXPECT_TRUE(netloom_test::PumpUntil([&] { return bounds(again) == moved; }, 5000))
      << testing::PrintToString(bounds(again));
  EXPECT_EQ(again.AccessToken.Text(), "");
  const std::string config = std::getenv("XDG_CONFIG_HOME");
  const std::string file = config + "/kelmish/settings.ini";
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_FALSE(netloom_test::AnyFileHolds(config, "tok-3x4mpl3-s3cr3t"));
  EXPECT_FALSE(netloom_test::AnyFileHolds(config, "a private message"));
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
