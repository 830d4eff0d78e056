// The mail receiver's window on a real X server (Xvfb): the order in which Tab visits its fields,
// walked with real key presses, and a click of its button that runs the receive run against a
// real Dovecot (implicit TLS, the test CA trusted through SSL_CERT_FILE) and shows the run's
// lines in the memo.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtk/gtk.h>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "apps/tovrel/mail_folder.h"
#include "apps/tovrel/tovrel_unit1.h"
#include "tests/support/dovecot_peer.h"
#include "tests/support/dovecot_suite.h"
#include "tests/support/secret_service_peer.h"
#include "tests/support/tcp_relay.h"
#include "tests/support/ui_session.h"
#include "ui/secret_store.h"
#include "ui/settings.h"

namespace tovrel {
namespace {

using netloom_test::TUiSession;

const auto* kSession = ::testing::AddGlobalTestEnvironment(new TUiSession(96));

class TovrelWindow : public netloom_test::TDovecotSuite {
protected:
  void SetUp() override {
    netloom_test::SetUpFormTest();
    // Each test's runs keep their files in a folder of its own, not beside the test program.
    char data[] = "/tmp/tovrel-window-XXXXXX";
    ASSERT_NE(::mkdtemp(data), nullptr);
    ::setenv("XDG_DATA_HOME", data, 1);
    SetFilesPlace(TFilesPlace::UserData);
  }
  // The fields of alice's account on the suite's Dovecot, implicit TLS.
  void FillAccount(TForm1& Form, int Port = 0) {
    Form.POP3Server.SetText("localhost");
    Form.Port.SetText(std::to_string(Port != 0 ? Port : Server()->TLSPort()));
    Form.User.SetText("alice");
    Form.Password.SetText("secret");
  }
};

std::string ReadFile(const std::filesystem::path& Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The memo's last lines, each cut to a screen's width, for a failure's message.
std::string Tail(const std::vector<std::string>& Lines) {
  std::string tail;
  for (size_t i = Lines.size() > 20 ? Lines.size() - 20 : 0; i < Lines.size(); ++i)
    tail += "\n  " + Lines[i].substr(0, 80);
  return tail;
}

std::vector<std::string> MemoLines(TForm1& Form) {
  std::vector<std::string> lines;
  for (int i = 0; i < Form.Memo1.Lines().Count(); ++i)
    lines.push_back(Form.Memo1.Lines().Strings(i));
  return lines;
}

TEST_F(TovrelWindow, Tab_VisitsPortUserPasswordItsBoxMemoButtonThenServer) {
  TForm1 form;
  ASSERT_TRUE(netloom_test::ShowAndFocus(form));
  // The window starts in the first field of the tab order, although the server field stands
  // before it on screen.
  EXPECT_EQ(netloom_test::FocusedName(form), "Port");
  // The password is kept nowhere unless the user asks.
  EXPECT_EQ(form.SavePassword.Caption(), "パスワードを保存");
  EXPECT_FALSE(form.SavePassword.Checked());

  struct Walk {
    const char* Key;
    std::vector<std::string> Visits;
  };
  const Walk walks[] = {
      // Past the last field Tab starts again from the first.
      {"Tab", {"User", "Password", "SavePassword", "Memo1", "POP3btn", "POP3Server", "Port"}},
      {"shift+Tab", {"POP3Server", "POP3btn", "Memo1", "SavePassword", "Password", "User", "Port"}},
  };
  for (const Walk& walk : walks) {
    SCOPED_TRACE(walk.Key);
    std::vector<std::string> visited;
    for (size_t i = 0; i < walk.Visits.size(); ++i) {
      const std::string before = netloom_test::FocusedName(form);
      ASSERT_TRUE(netloom_test::PressKeys({walk.Key}));
      netloom_test::PumpUntil([&] { return netloom_test::FocusedName(form) != before; }, 5000);
      visited.push_back(netloom_test::FocusedName(form));
    }
    EXPECT_EQ(visited, walk.Visits);
  }
  // Tab leaves the memo instead of typing into it.
  EXPECT_EQ(form.Memo1.Text(), "受信ステータス");
}

TEST_F(TovrelWindow, Click_RunsTheReceiveRunAndShowsItsLinesBelowEarlierOnes) {
  // The run checks the server's certificate against the trusted authorities.
  ::setenv("SSL_CERT_FILE", Certs()->CAFile().c_str(), 1);
  ASSERT_TRUE(Server()->SetMailbox(
      "alice", {"From: Bob <bob@example.test>\r\nSubject: =?UTF-8?B?5LuK5pel44Gv?=\r\n\r\n"
                "Hello Alice.\r\n"}))
      << Server()->Error();
  TForm1 form;
  ASSERT_TRUE(netloom_test::ShowAndFocus(form));
  FillAccount(form);

  // Two clicks: the second run's lines go below the first's, and the memo keeps its first line.
  const std::string port = form.Port.Text();
  const std::vector<std::vector<std::string>> runs = {
      {"Try to login localhost alice " + port, "Login OK !", "1 message", "get 1 message",
       "Bob <bob@example.test>", "今日は", "Hello Alice.", "", "delete message", "logout"},
      {"Try to login localhost alice " + port, "Login OK !", "0 message", "logout"},
  };
  std::vector<std::string> expected = {"受信ステータス"};
  for (const auto& run : runs) {
    expected.insert(expected.end(), run.begin(), run.end());
    // The run goes on a thread of its own: the button reads 中止 while it lasts, and its lines
    // come one by one.
    ASSERT_TRUE(netloom_test::ClickAt(form.POP3btn.Handle()));
    EXPECT_EQ(form.POP3btn.Caption(), "中止");
    ASSERT_TRUE(
        netloom_test::PumpUntil([&] { return MemoLines(form).size() >= expected.size(); }, 60000))
        << testing::PrintToString(MemoLines(form)) << "\n"
        << Server()->Log();
    ASSERT_TRUE(netloom_test::PumpUntil([&] { return !form.Running(); }, 60000));
    EXPECT_EQ(form.POP3btn.Caption(), "受信");
    EXPECT_EQ(MemoLines(form), expected);
  }
  EXPECT_TRUE(test);
  EXPECT_TRUE(Server()->MailboxFiles("alice").empty());
}

// While a run lasts the button reads 中止 and the memo shows each message as it comes; a click on
// the button stops the run at its next message boundary: the memo says so, what was shown is
// deleted and kept, the rest stays on the server, and the button reads 受信 again.
TEST_F(TovrelWindow, ItsButtonStopsARunInProgress) {
  ::setenv("SSL_CERT_FILE", Certs()->CAFile().c_str(), 1);
  std::vector<std::string> mailbox;
  for (int i = 0; i < 1000; ++i)
    mailbox.push_back("From: Bob <bob@example.test>\r\nSubject: number " + std::to_string(i) +
                      "\r\n\r\n" + std::string(2000, 'x') + "\r\n");
  ASSERT_TRUE(Server()->SetMailbox("alice", mailbox)) << Server()->Error();
  TForm1 form;
  ASSERT_TRUE(netloom_test::ShowAndFocus(form));
  FillAccount(form);
  const auto shown = [&](const std::string& Line) {
    const std::vector<std::string> lines = MemoLines(form);
    return std::find(lines.begin(), lines.end(), Line) != lines.end();
  };
  const std::string title = form.Caption();
  ASSERT_TRUE(netloom_test::ClickAt(form.POP3btn.Handle()));
  ASSERT_TRUE(netloom_test::PumpUntil([&] { return shown("get 2 message"); }, 30000));
  EXPECT_TRUE(form.Running());
  EXPECT_EQ(form.POP3btn.Caption(), "中止");
  // The title tells which message of how many is in hand, and its kilobytes.
  EXPECT_TRUE(netloom_test::PumpUntil([&] {
    return form.Caption().starts_with(title + " — ") && form.Caption().ends_with(" KiB)");
  })) << form.Caption();
  // So does the bar below the memo, which fills with the message's bytes.
  EXPECT_TRUE(netloom_test::PumpUntil([&] {
    return form.ProgressBar1.Text().ends_with(" KiB)") &&
           form.Caption() == title + " — " + form.ProgressBar1.Text();
  })) << form.ProgressBar1.Text();
  ASSERT_TRUE(netloom_test::ClickAt(form.POP3btn.Handle()));
  ASSERT_TRUE(netloom_test::PumpUntil([&] { return !form.Running(); }, 10000));
  EXPECT_EQ(form.POP3btn.Caption(), "受信");
  EXPECT_EQ(form.Caption(), title);
  EXPECT_EQ(form.ProgressBar1.Text(), "");
  EXPECT_EQ(form.ProgressBar1.Fraction(), 0.0);
  const std::vector<std::string> lines = MemoLines(form);
  EXPECT_TRUE(shown("the run was stopped; the rest is left on the server"));
  EXPECT_EQ(lines.back(), "logout");
  const auto got =
      static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [](const std::string& Line) {
        return Line.starts_with("get ") && Line.ends_with(" message");
      }));
  EXPECT_GE(got, 2u);
  EXPECT_LT(got, mailbox.size());
  EXPECT_EQ(Server()->MailboxFiles("alice").size(), mailbox.size() - got);
}

// A server that trickles its replies (every byte of Dovecot's passes a relay a kilobyte at a
// time, 100 kilobytes a second) keeps a run going for half a minute unless it is stopped; the
// window answers all the while: a key typed into a field shows up at once, the title tells which
// message is in hand, and the screenshots kept in test-artifacts/ show it moving. A click on 中止
// ends the run within the bound: the message in hand is finished or left whole on the server,
// nothing is lost.
TEST_F(TovrelWindow, AnswersWhileAServerTricklesAndStopsWithinTheBound) {
  ::setenv("SSL_CERT_FILE", Certs()->CAFile().c_str(), 1);
  // Long enough to outlast the test's clicks in a slow (sanitized, loaded) build.
  constexpr int kMessages = 60;
  std::vector<std::string> mailbox;
  for (int i = 0; i < kMessages; ++i) {
    // About 40 KB in lines of a usual length.
    std::string body;
    for (int line = 0; line < 500; ++line)
      body += std::string(76, static_cast<char>('a' + i % 26)) + "\r\n";
    mailbox.push_back("From: Bob <bob@example.test>\r\nSubject: slow " + std::to_string(i) +
                      "\r\n\r\n" + body);
  }
  ASSERT_TRUE(Server()->SetMailbox("alice", mailbox)) << Server()->Error();
  netloom_test::TTcpRelay relay({netloom_test::FreePort()}, Server()->TLSPort());
  ASSERT_EQ(relay.Error(), "");
  relay.SetTrickle(1024, 10);
  TForm1 form;
  ASSERT_TRUE(netloom_test::ShowAndFocus(form));
  FillAccount(form, relay.Port());
  const std::string title = form.Caption();
  // Message in hand, with some of its bytes received.
  const auto inHand = [&](int Message) {
    return form.Caption().starts_with(title + " — " + std::to_string(Message) + " / " +
                                      std::to_string(kMessages) + " (") &&
           form.Caption().find(" (0 / ") == std::string::npos;
  };
  const std::filesystem::path artifacts = NETLOOM_TEST_ARTIFACTS_DIR;
  std::filesystem::create_directories(artifacts);

  ASSERT_TRUE(netloom_test::ClickAt(form.POP3btn.Handle()));
  ASSERT_TRUE(netloom_test::PumpUntil([&] { return inHand(2); }, 30000)) << form.Caption();
  const std::string early = form.Caption();
  EXPECT_TRUE(netloom_test::SaveScreenshot(form, artifacts / "tovrel_window_trickle_1.png"));

  // Typed while the run waits for the server, which says nothing for now: the field has it at
  // once.
  relay.Hold(true);
  ASSERT_TRUE(netloom_test::ClickAt(form.User.Handle()));
  ASSERT_TRUE(netloom_test::PressKeys({"End"}));
  ASSERT_TRUE(netloom_test::TypeText("z"));
  EXPECT_TRUE(netloom_test::PumpUntil([&] { return form.User.Text() == "alicez"; }, 1000))
      << form.User.Text();
  EXPECT_TRUE(form.Running()) << Tail(MemoLines(form));
  relay.Hold(false);

  ASSERT_TRUE(netloom_test::PumpUntil([&] { return inHand(4); }, 30000))
      << form.Caption() << Tail(MemoLines(form));
  EXPECT_NE(form.Caption(), early);
  EXPECT_TRUE(netloom_test::SaveScreenshot(form, artifacts / "tovrel_window_trickle_2.png"));

  const auto clicked = std::chrono::steady_clock::now();
  ASSERT_TRUE(netloom_test::ClickAt(form.POP3btn.Handle()));
  ASSERT_TRUE(netloom_test::PumpUntil([&] { return !form.Running(); }, 10000));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - clicked);
  std::printf("the run ended %lld ms after the click on its stop button\n",
              static_cast<long long>(took.count()));
  // The message in hand (0.4 s at this pace), QUIT, and the second after which waits give up.
  EXPECT_LT(took, std::chrono::seconds(5));

  std::vector<std::string> lines = MemoLines(form);
  EXPECT_NE(
      std::find(lines.begin(), lines.end(), "the run was stopped; the rest is left on the server"),
      lines.end());
  const auto shown = [&lines] {
    return static_cast<size_t>(
        std::count_if(lines.begin(), lines.end(),
                      [](const std::string& Line) { return Line.starts_with("slow "); }));
  };
  const size_t first = shown();
  EXPECT_GE(first, 4u);
  // Every message is kept in the Maildir or still on the server. Those kept while the server
  // still trickled the messages asked for ahead may not be deleted yet (the wait was given up,
  // so no QUIT committed them): they are recorded, and the next run deletes them unfetched.
  const std::filesystem::path maildir = std::filesystem::path(TempFolder()) / "Maildir" / "new";
  const auto kept = [&maildir] {
    std::vector<std::string> messages;
    for (const auto& item : std::filesystem::directory_iterator(maildir))
      messages.push_back(ReadFile(item.path()));
    std::sort(messages.begin(), messages.end());
    return messages;
  };
  std::vector<std::string> all = kept();
  EXPECT_EQ(all.size(), first);
  for (const std::string& message : Server()->MailboxFiles("alice"))
    if (!std::binary_search(all.begin(), all.end(), message)) all.push_back(message);
  std::sort(all.begin(), all.end());
  std::vector<std::string> sorted = mailbox;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_TRUE(all == sorted) << all.size() << " messages kept or on the server of "
                             << sorted.size();

  // The next run, at full speed, fetches only what the first did not show, and then every
  // message is in the Maildir once and none on the server.
  relay.SetTrickle(0, 0);
  form.User.SetText("alice");
  ASSERT_TRUE(netloom_test::ClickAt(form.POP3btn.Handle()));
  ASSERT_TRUE(netloom_test::PumpUntil([&] { return !form.Running(); }, 30000));
  lines = MemoLines(form);
  EXPECT_EQ(shown(), mailbox.size()) << Tail(lines);
  EXPECT_TRUE(kept() == sorted) << kept().size() << " messages kept of " << sorted.size();
  EXPECT_TRUE(Server()->MailboxFiles("alice").empty());
}

// The server, port and user typed last time come back at the next start; the password is in no
// file of the settings folder, which only its owner may read.
TEST_F(TovrelWindow, FieldsComeBackAfterARestartButNeverThePassword) {
  const std::string port = std::to_string(netloom_test::FreePort());
  {
    TForm1 form;
    ASSERT_TRUE(netloom_test::ShowAndFocus(form));
    form.POP3Server.SetText("127.0.0.1");
    form.Port.SetText(port);
    form.User.SetText("alice@example.test");
    form.Password.SetText("pa55-word");
    ASSERT_TRUE(netloom_test::ClickAt(form.POP3btn.Handle()));
    // The login fails (nothing listens there) and says so below its login line.
    ASSERT_TRUE(netloom_test::PumpUntil([&] { return form.Memo1.Lines().Count() >= 3; }));
  }
  TForm1 again;
  EXPECT_EQ(again.POP3Server.Text(), "127.0.0.1");
  EXPECT_EQ(again.Port.Text(), port);
  EXPECT_EQ(again.User.Text(), "alice@example.test");
  EXPECT_EQ(again.Password.Text(), "");
  const std::string config = std::getenv("XDG_CONFIG_HOME");
  struct stat file {
  }, folder{};
  ASSERT_EQ(::stat((config + "/tovrel/settings.ini").c_str(), &file), 0);
  ASSERT_EQ(::stat((config + "/tovrel").c_str(), &folder), 0);
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_FALSE(netloom_test::AnyFileHolds(config, "pa55-word"));
}

// --- the password in the Secret Service ---------------------------------------------------------
//
// Each case runs against a session of its own (tests/support/secret_service_peer.h): the user's
// keyring is never reached. libsecret and GDBus keep their connection for the process, so cases
// that need another kind of session are cases of their own (ctest runs each in its own process).

// The attributes under which the window keeps alice's password, as secret-tool takes them.
std::vector<std::string> AccountAttributes(const std::string& Server, const std::string& Port,
                                           const std::string& User) {
  return {"xdg:schema", "dev.netloom.tovrel",
          "program",    "tovrel",
          "server",     Server,
          "port",       Port,
          "user",       User};
}

class TovrelPassword : public netloom_test::TFormTest {
protected:
  void SetUp() override {
    TFormTest::SetUp();
    ASSERT_TRUE(Keyring.Start()) << Keyring.Error();
    Port = std::to_string(netloom_test::FreePort());
  }
  // An account on a port where nothing listens: the run tries to log in, says it failed, ends.
  void FillAccount(TForm1& Form, const std::string& Password) {
    Form.POP3Server.SetText("127.0.0.1");
    Form.Port.SetText(Port);
    Form.User.SetText("alice");
    Form.Password.SetText(Password);
  }
  // Clicks the receive button and waits for the run to end.
  static void Receive(TForm1& Form) {
    const int before = Form.Memo1.Lines().Count();
    ASSERT_TRUE(netloom_test::ClickAt(Form.POP3btn.Handle()));
    ASSERT_TRUE(netloom_test::PumpUntil([&] { return Form.Memo1.Lines().Count() >= before + 2; }));
    ASSERT_TRUE(netloom_test::PumpUntil([&] { return !Form.Running(); }));
    EXPECT_EQ(Form.Memo1.Lines().Strings(before),
              "Try to login 127.0.0.1 alice " + Form.Port.Text());
  }

  netloom_test::TSecretServicePeer Keyring;
  std::string Port;
};

// Ticked, the click stores the typed password for the account, and a restarted window fills it
// in; a new password typed later replaces it, an emptied field removes it. The keyring's file is
// the only place it is kept, and that file does not hold it readable.
TEST_F(TovrelPassword, TickedBox_StoresThePasswordAndARestartedWindowFillsItIn) {
  {
    TForm1 form;
    ASSERT_TRUE(netloom_test::ShowAndFocus(form));
    FillAccount(form, "pa55-word");
    ASSERT_TRUE(netloom_test::ClickAt(form.SavePassword.Handle()));
    ASSERT_TRUE(form.SavePassword.Checked());
    Receive(form);
    ASSERT_FALSE(HasFatalFailure());
  }
  EXPECT_EQ(Keyring.Lookup(AccountAttributes("127.0.0.1", Port, "alice")), "pa55-word");
  {
    TForm1 again;
    ASSERT_TRUE(netloom_test::ShowAndFocus(again));
    EXPECT_TRUE(again.SavePassword.Checked());
    EXPECT_EQ(again.Password.Text(), "pa55-word");
    again.Password.SetText("n3w-word");
    Receive(again);
    ASSERT_FALSE(HasFatalFailure());
  }
  EXPECT_EQ(Keyring.Lookup(AccountAttributes("127.0.0.1", Port, "alice")), "n3w-word");
  EXPECT_FALSE(netloom_test::AnyFileHolds(Keyring.Folder(), "pa55-word"));
  EXPECT_FALSE(netloom_test::AnyFileHolds(Keyring.Folder(), "n3w-word"));
  // An emptied field is nothing to keep: the stored password goes, the box stays ticked.
  TForm1 third;
  ASSERT_TRUE(netloom_test::ShowAndFocus(third));
  EXPECT_EQ(third.Password.Text(), "n3w-word");
  third.Password.SetText("");
  Receive(third);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(Keyring.Lookup(AccountAttributes("127.0.0.1", Port, "alice")), "");
  EXPECT_TRUE(third.SavePassword.Checked());
}

// Cleared (as it starts), the click stores nothing and removes what was stored for that account,
// and that account's only: another user's password stays.
TEST_F(TovrelPassword, ClearedBox_StoresNothingAndRemovesTheAccountsStoredPassword) {
  ASSERT_TRUE(Keyring.Store(AccountAttributes("127.0.0.1", Port, "alice"), "old-word"));
  ASSERT_TRUE(Keyring.Store(AccountAttributes("127.0.0.1", Port, "bob"), "bobs-word"));
  {
    TForm1 form;
    ASSERT_TRUE(netloom_test::ShowAndFocus(form));
    EXPECT_FALSE(form.SavePassword.Checked());
    FillAccount(form, "typed-word");
    Receive(form);
    ASSERT_FALSE(HasFatalFailure());
  }
  EXPECT_EQ(Keyring.Lookup(AccountAttributes("127.0.0.1", Port, "alice")), "");
  EXPECT_EQ(Keyring.Lookup(AccountAttributes("127.0.0.1", Port, "bob")), "bobs-word");
  TForm1 again;
  EXPECT_FALSE(again.SavePassword.Checked());
  EXPECT_EQ(again.Password.Text(), "");
  EXPECT_FALSE(netloom_test::AnyFileHolds(Keyring.Folder(), "typed-word"));
}

// A stored password fills the field only for the account it was typed for, and only when the box
// was left ticked: the window starts with the server, port and user of settings.ini.
TEST_F(TovrelPassword, AStoredPasswordFillsOnlyItsOwnAccountWithTheBoxTicked) {
  ASSERT_TRUE(Keyring.Store(AccountAttributes("127.0.0.1", Port, "alice"), "pa55-word"));
  struct Case {
    const char* Name;
    std::string Server, Port, User;
    const char* Ticked;
    std::string Expected;
  };
  const Case cases[] = {
      {"the same account", "127.0.0.1", Port, "alice", "true", "pa55-word"},
      {"the box cleared", "127.0.0.1", Port, "alice", "false", ""},
      {"another server", "localhost", Port, "alice", "true", ""},
      {"another port", "127.0.0.1", "995", "alice", "true", ""},
      {"another user", "127.0.0.1", Port, "alic", "true", ""},
      {"nothing remembered", "", "", "", "true", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    {
      ui::TSettings settings("tovrel");
      settings.Set("TForm1", "POP3Server", c.Server);
      settings.Set("TForm1", "Port", c.Port);
      settings.Set("TForm1", "User", c.User);
      settings.Set("TForm1", "SavePassword", c.Ticked);
      ASSERT_TRUE(settings.Save());
    }
    TForm1 form;
    EXPECT_EQ(form.Password.Text(), c.Expected);
    EXPECT_EQ(form.SavePassword.Checked(), std::string(c.Ticked) == "true");
  }
}

// Sessions in which no password can be kept: no bus, a bus without a Secret Service, a keyring
// that is locked, one that takes calls and never answers. The window opens with the box ticked as
// it was left but the field empty, within the calls' deadline; the click runs the receive run all
// the same, and the password is in no file.
struct UnavailableCase {
  const char* Name;
  netloom_test::TSecretSession Session;
  bool Lock;
  bool Freeze;
};

void PrintTo(const UnavailableCase& Case, std::ostream* Out) {
  *Out << Case.Name;
}

class TovrelPasswordUnavailable : public netloom_test::TFormTest,
                                  public ::testing::WithParamInterface<UnavailableCase> {};

TEST_P(TovrelPasswordUnavailable, TheWindowOpensEmptyInTimeAndTheRunStillGoes) {
  const UnavailableCase& c = GetParam();
  netloom_test::TSecretServicePeer session;
  ASSERT_TRUE(session.Start(c.Session)) << session.Error();
  const std::string port = std::to_string(netloom_test::FreePort());
  if (c.Session == netloom_test::SS_KEYRING) {
    ASSERT_TRUE(session.Store(AccountAttributes("127.0.0.1", port, "alice"), "pa55-word"));
  }
  if (c.Lock) {
    ASSERT_TRUE(session.Lock()) << session.Log();
  }
  if (c.Freeze) {
    ASSERT_TRUE(session.Freeze());
  }
  {
    ui::TSettings settings("tovrel");
    settings.Set("TForm1", "POP3Server", "127.0.0.1");
    settings.Set("TForm1", "Port", port);
    settings.Set("TForm1", "User", "alice");
    settings.Set("TForm1", "SavePassword", "true");
    ASSERT_TRUE(settings.Save());
  }
  // A session that cannot answer says so at once: the call ends well before its deadline. One
  // that never answers holds each call (one at the start, one at the click) for the deadline;
  // with the window's own making, still far below the 25 s after which D-Bus gives up a call.
  if (!c.Freeze) {
    const ui::TSecretAccount account{"tovrel",
                                     {{"server", "127.0.0.1"}, {"port", port}, {"user", "alice"}}};
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_FALSE(ui::LookupSecret(account));
    EXPECT_LT(std::chrono::steady_clock::now() - asked,
              std::chrono::milliseconds(ui::SecretTimeoutMs));
  }
  const auto bound = std::chrono::milliseconds(ui::SecretTimeoutMs + 5000);
  const auto opening = std::chrono::steady_clock::now();
  TForm1 form;
  EXPECT_LT(std::chrono::steady_clock::now() - opening, bound);
  EXPECT_TRUE(form.SavePassword.Checked());
  EXPECT_EQ(form.Password.Text(), "");
  ASSERT_TRUE(netloom_test::ShowAndFocus(form));
  form.Password.SetText("typed-word");
  const auto clicked = std::chrono::steady_clock::now();
  ASSERT_TRUE(netloom_test::ClickAt(form.POP3btn.Handle()));
  EXPECT_LT(std::chrono::steady_clock::now() - clicked, bound);
  ASSERT_TRUE(netloom_test::PumpUntil([&] { return form.Memo1.Lines().Count() >= 3; }));
  EXPECT_EQ(form.Memo1.Lines().Strings(1), "Try to login 127.0.0.1 alice " + port);
  ASSERT_TRUE(netloom_test::PumpUntil([&] { return !form.Running(); }));
  EXPECT_FALSE(netloom_test::AnyFileHolds(session.Folder(), "typed-word"));
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, TovrelPasswordUnavailable,
    ::testing::Values(UnavailableCase{"NoSessionBus", netloom_test::SS_NO_BUS, false, false},
                      UnavailableCase{"NoSecretService", netloom_test::SS_BUS_ONLY, false, false},
                      UnavailableCase{"LockedKeyring", netloom_test::SS_KEYRING, true, false},
                      UnavailableCase{"SilentKeyring", netloom_test::SS_KEYRING, false, true}),
    [](const ::testing::TestParamInfo<UnavailableCase>& Info) { return Info.param.Name; });

} // namespace
} // namespace tovrel
