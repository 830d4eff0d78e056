// The form poster's window on a real X server (Xvfb), made from the program's own layout: the
// fields as the window opens and the order in which Tab visits them, walked with real key
// presses; a table row typed in place and the POST button clicked against a scripted loopback
// server that records the request; and the browse button, whose dialog's file name reaches the
// file field even when the dialog is cancelled.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtk/gtk.h>
#include <iostream>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "apps/sarvell/sarvell_unit.h"
#include "net/codec/transfer_codec.h"
#include "net/http/http_send.h"
#include "tests/support/recorded_request.h"
#include "tests/support/script_server.h"
#include "tests/support/secret_service_peer.h"
#include "tests/support/stalling_server.h"
#include "tests/support/ui_session.h"
#include "ui/secret_store.h"
#include "ui/settings.h"

namespace sarvell {
namespace {

using netloom_test::TScriptConnection;
using netloom_test::TScriptServer;
using netloom_test::TUiSession;

const auto* kSession = ::testing::AddGlobalTestEnvironment(new TUiSession(96));

class SarvellWindow : public netloom_test::TFormTest {};

TEST_F(SarvellWindow, OpensWithItsPresetsAndTabVisitsTheFieldsInOrder) {
  TForm1 form;
  ASSERT_TRUE(netloom_test::ShowAndFocus(form));
  EXPECT_EQ(form.Memo1.Text(), "Memo1");
  EXPECT_EQ(form.FieldName.Text(), "uploadFile");
  EXPECT_EQ(form.URL.Text().rfind("https://", 0), 0u);
  EXPECT_TRUE(form.FileName.ReadOnly());
  EXPECT_TRUE(form.Password.Masked());
  EXPECT_FALSE(form.UserName.Masked());
  // The password is kept nowhere unless the user asks.
  EXPECT_EQ(form.SavePassword.Caption(), "パスワードを保存");
  EXPECT_FALSE(form.SavePassword.Checked());
  // A title row and 20 empty data rows.
  ASSERT_EQ(form.NameValueList.RowCount(), 21);
  EXPECT_EQ(form.NameValueList.Cells(0, 0), "Name");
  EXPECT_EQ(form.NameValueList.Cells(1, 0), "Value");
  for (int row = 1; row < 21; ++row) {
    EXPECT_EQ(form.NameValueList.Cells(0, row), "");
    EXPECT_EQ(form.NameValueList.Cells(1, row), "");
  }

  EXPECT_EQ(netloom_test::FocusedName(form), "Button1");
  const std::vector<std::string> expected = {
      "Memo1",     "URL",           "UserName", "Password", "SavePassword",
      "FieldName", "NameValueList", "Button3",  "FileName", "Button1"};
  std::vector<std::string> visited;
  for (size_t i = 0; i < expected.size(); ++i) {
    const std::string before = netloom_test::FocusedName(form);
    ASSERT_TRUE(netloom_test::PressKeys({"Tab"}));
    netloom_test::PumpUntil([&] { return netloom_test::FocusedName(form) != before; }, 5000);
    visited.push_back(netloom_test::FocusedName(form));
  }
  EXPECT_EQ(visited, expected);
  // Tab left the memo without typing into it.
  EXPECT_EQ(form.Memo1.Text(), "Memo1");
}

TEST_F(SarvellWindow, ClickPostsTheTypedRowAndShowsTheReplyOrSaysWhyItFailed) {
  std::mutex mutex;
  std::string request;
  TScriptServer server([&](TScriptConnection& c) {
    std::string bytes, byte;
    while (!bytes.ends_with("--\r\n\r\n") && c.ReadBytes(byte, 1))
      bytes += byte;
    {
      std::lock_guard lock(mutex);
      request = bytes;
    }
    c.Send("HTTP/1.1 200 OK\r\nContent-Length: 16\r\n\r\n{\"form\":\n  \"ok\"}");
  });
  TForm1 form;
  ASSERT_TRUE(netloom_test::ShowAndFocus(form));
  form.URL.SetText("http://127.0.0.1:" + server.PortText() + "/post");
  form.UserName.SetText("alice");

  // The first row typed in place: the key confirmed with Return, the value left by the click.
  GtkTreeView* view = GTK_TREE_VIEW(form.NameValueList.TreeView());
  const auto edit = [&](int Column) {
    GtkTreePath* path = gtk_tree_path_new_from_indices(0, -1);
    gtk_widget_grab_focus(form.NameValueList.TreeView());
    gtk_tree_view_set_cursor(view, path, gtk_tree_view_get_column(view, Column), TRUE);
    gtk_tree_path_free(path);
  };
  edit(0);
  ASSERT_TRUE(netloom_test::TypeText("greeting"));
  ASSERT_TRUE(netloom_test::PressKeys({"Return"}));
  edit(1);
  ASSERT_TRUE(netloom_test::TypeText("hello world"));
  ASSERT_TRUE(netloom_test::ClickAt(form.Button1.Handle()));
  ASSERT_TRUE(netloom_test::PumpUntil([&] { return form.Memo1.Text() != "Memo1"; }, 20000));
  EXPECT_EQ(form.Memo1.Lines().Count(), 2);
  EXPECT_EQ(form.Memo1.Lines().Strings(0), "{\"form\":");
  EXPECT_EQ(form.Memo1.Lines().Strings(1), "  \"ok\"}");
  {
    std::lock_guard lock(mutex);
    EXPECT_NE(request.find("\r\nAuthorization: Basic YWxpY2U6\r\n"), std::string::npos) << request;
    EXPECT_NE(request.find("\r\nContent-Disposition: form-data; name=\"greeting\"\r\n"
                           "Content-Type: text/plain\r\n\r\nhello world\r\n--"),
              std::string::npos)
        << request;
  }

  // A port where nothing listens: the memo keeps the last reply and says why the post failed.
  std::string port;
  {
    TScriptServer gone([](TScriptConnection&) {});
    port = gone.PortText();
    form.URL.SetText("http://127.0.0.1:" + port + "/post");
  }
  const std::string shown = form.Memo1.Text();
  ASSERT_TRUE(netloom_test::ClickAt(form.Button1.Handle()));
  ASSERT_TRUE(netloom_test::PumpUntil([&] { return form.Memo1.Text() != shown; }));
  EXPECT_EQ(form.Memo1.Text(), shown + "\n" + std::string(PostFailedPrefix) +
                                   "nothing answers at 127.0.0.1 port " + port +
                                   " (connection refused)");
}

// A FIFO as the file: refused before anything is sent, the error shown in the application's
// message box, and the memo as it was.
TEST_F(SarvellWindow, AFileThatIsNoRegularFileIsReportedAndNothingIsSent) {
  char pattern[] = "/tmp/sarvell-window-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path folder = pattern;
  const std::string fifo = (folder / "pipe").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  TScriptServer server([](TScriptConnection&) {});
  TForm1 form;
  ASSERT_TRUE(netloom_test::ShowAndFocus(form));
  form.URL.SetText("http://127.0.0.1:" + server.PortText() + "/post");
  form.FileName.SetText(fifo);

  bool opened = false;
  const std::string shown = netloom_test::ClickAndDismissMessage(form.Button1.Handle(), opened);
  ASSERT_TRUE(opened);
  EXPECT_NE(shown.find(fifo), std::string::npos) << shown;
  EXPECT_EQ(server.Accepted(), 0);
  EXPECT_EQ(form.Memo1.Text(), "Memo1");
  std::filesystem::remove_all(folder);
}

// A user name and a plain http URL to another machine: the window asks first, in a message box
// whose Enter and Escape both cancel, and only the send button sends. 0.0.0.0 is no loopback
// name, yet Linux delivers a connection to it on this machine: nothing leaves it.
TEST_F(SarvellWindow, CredentialsInTheClearAreSentOnlyAfterTheUserAgrees) {
  std::mutex mutex;
  int requests = 0;
  TScriptServer server([&](TScriptConnection& c) {
    std::string head, byte;
    while (!head.ends_with("\r\n\r\n") && c.ReadBytes(byte, 1))
      head += byte;
    {
      std::lock_guard lock(mutex);
      ++requests;
    }
    c.Send("HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\nsent");
  });
  const struct {
    const char* What;
    std::vector<std::string> Keys; // pressed in the box; none: its send button is clicked
    bool Sent;
  } cases[] = {
      {"Escape cancels", {"Escape"}, false},
      {"Enter presses the cancel button", {"Return"}, false},
      {"the send button sends", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TForm1 form;
    ASSERT_TRUE(netloom_test::ShowAndFocus(form));
    form.URL.SetText("http://0.0.0.0:" + server.PortText() + "/post");
    form.UserName.SetText("alice");
    form.Password.SetText("secret");
    std::string shown, send_label;
    {
      netloom_test::TDialogWatcher watcher([&](GtkWindow* Dialog) {
        shown = netloom_test::MessageText(Dialog);
        GtkWidget* send = gtk_dialog_get_widget_for_response(GTK_DIALOG(Dialog), 0);
        if (send) send_label = gtk_button_get_label(GTK_BUTTON(send));
        if (c.Keys.empty())
          EXPECT_TRUE(send && netloom_test::ClickAt(send));
        else
          EXPECT_TRUE(netloom_test::PressKeys(c.Keys));
      });
      ASSERT_TRUE(netloom_test::ClickAt(form.Button1.Handle()));
      ASSERT_TRUE(netloom_test::PumpUntil([&] { return watcher.Seen(); }));
    }
    EXPECT_EQ(shown, CleartextQuestion({{}, "", "", "alice", "secret", form.URL.Text()}));
    EXPECT_NE(shown.find("0.0.0.0"), std::string::npos) << shown;
    EXPECT_EQ(send_label, CleartextSend);
    if (c.Sent) {
      ASSERT_TRUE(netloom_test::PumpUntil([&] { return form.Memo1.Text() == "sent"; }));
    } else {
      netloom_test::PumpFor(300);
      EXPECT_EQ(form.Memo1.Text(), "Memo1");
    }
    std::lock_guard lock(mutex);
    EXPECT_EQ(requests, c.Sent ? 1 : 0);
    requests = 0;
  }
  // To loopback nothing is asked.
  TForm1 form;
  ASSERT_TRUE(netloom_test::ShowAndFocus(form));
  form.URL.SetText("http://127.0.0.1:" + server.PortText() + "/post");
  form.UserName.SetText("alice");
  form.ConfirmCleartext = [](const TFormInput&) {
    ADD_FAILURE() << "asked for loopback";
    return false;
  };
  ASSERT_TRUE(netloom_test::ClickAt(form.Button1.Handle()));
  ASSERT_TRUE(netloom_test::PumpUntil([&] { return form.Memo1.Text() == "sent"; }));
}

// The dialog opens in a folder of its own that holds no files: what it lists does not depend on
// the machine, and GTK's file list, which keeps some of its row texts for the process, stays empty.
TEST_F(SarvellWindow, BrowseCopiesTheDialogsFileNameAlsoWhenCancelled) {
  char pattern[] = "/tmp/sarvell-browse-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path folder = pattern;
  const std::string chosen = (folder / "chosen before.pdf").string();
  TForm1 form;
  ASSERT_TRUE(netloom_test::ShowAndFocus(form));
  form.OpenDialog1.SetFileName(chosen);
  netloom_test::TDialogWatcher watcher(
      [&](GtkWindow*) { EXPECT_TRUE(netloom_test::PressKeys({"Escape"})); });
  ASSERT_TRUE(netloom_test::ClickAt(form.Button3.Handle()));
  ASSERT_TRUE(netloom_test::PumpUntil([&] { return !form.FileName.Text().empty(); }, 20000));
  EXPECT_TRUE(watcher.Seen());
  EXPECT_EQ(form.FileName.Text(), chosen);
  std::filesystem::remove_all(folder);
}

// The URL, user name, field name and the table's rows typed last time come back at the next
// start; the password is in no file of the settings folder.
TEST_F(SarvellWindow, FieldsComeBackAfterARestartButNeverThePassword) {
  std::string url;
  {
    TScriptServer gone([](TScriptConnection&) {});
    url = "http://127.0.0.1:" + gone.PortText() + "/post";
  }
  {
    TForm1 form;
    ASSERT_TRUE(netloom_test::ShowAndFocus(form));
    form.URL.SetText(url);
    form.UserName.SetText("alice");
    form.Password.SetText("pa55-word");
    form.FieldName.SetText("attachment");
    form.NameValueList.SetCells(0, 2, "greeting");
    form.NameValueList.SetCells(1, 2, "hello\nworld");
    const std::string shown = form.Memo1.Text();
    ASSERT_TRUE(netloom_test::ClickAt(form.Button1.Handle()));
    ASSERT_TRUE(netloom_test::PumpUntil([&] { return form.Memo1.Text() != shown; }));
  }
  TForm1 again;
  EXPECT_EQ(again.URL.Text(), url);
  EXPECT_EQ(again.UserName.Text(), "alice");
  EXPECT_EQ(again.Password.Text(), "");
  EXPECT_EQ(again.FieldName.Text(), "attachment");
  EXPECT_EQ(again.NameValueList.Cells(0, 2), "greeting");
  EXPECT_EQ(again.NameValueList.Cells(1, 2), "hello\nworld");
  EXPECT_EQ(again.NameValueList.Cells(0, 1), "");
  EXPECT_FALSE(netloom_test::AnyFileHolds(std::getenv("XDG_CONFIG_HOME"), "pa55-word"));
}

// --- the post on its worker ----------------------------------------------------------------------

// A file of Size bytes in a folder of the test's own, removed with it.
class TUploadFile {
public:
  explicit TUploadFile(size_t Size) {
    char pattern[] = "/tmp/sarvell-upload-XXXXXX";
    if (::mkdtemp(pattern) != nullptr) FFolder = pattern;
    FPath = (FFolder / "upload.bin").string();
    std::ofstream(FPath, std::ios::binary) << std::string(Size, 'u');
  }
  ~TUploadFile() { std::filesystem::remove_all(FFolder); }
  const std::string& Path() const { return FPath; }

private:
  std::filesystem::path FFolder;
  std::string FPath;
};

// Shows Form, posts File to Server with a click on POST and waits until the server has stalled
// the post.
void PostUntilStalled(TForm1& Form, netloom_test::TStallingServer& Server,
                      const TUploadFile& File) {
  ASSERT_TRUE(netloom_test::ShowAndFocus(Form));
  Form.URL.SetText(Server.URL());
  Form.FileName.SetText(File.Path());
  ASSERT_TRUE(netloom_test::ClickAt(Form.Button1.Handle()));
  ASSERT_TRUE(netloom_test::PumpUntil([&] { return Server.Stalled(); }, 30000));
}

// A 4 MiB file to a server that has stopped reading:
// the worker is blocked in its send, and the window still takes a key typed into a field; the
// button reads キャンセル, the bar and the title show the bytes sent so far of the body. Released,
// the server reads the rest slowly and the bar moves on; the reply reaches the memo, and the
// button, bar and title are as before.
TEST_F(SarvellWindow, TheWindowAnswersWhileAnUploadIsStalledAndTheBarAndTitleFollowIt) {
  const TUploadFile file(4 * 1024 * 1024);
  netloom_test::TStallingServer server(netloom_test::SM_StopReading, "{\"saved\": true}");
  TForm1 form;
  const std::string title = form.Caption();
  const std::string caption = form.Button1.Caption();
  ASSERT_NO_FATAL_FAILURE(PostUntilStalled(form, server, file));
  EXPECT_TRUE(form.Posting());
  EXPECT_EQ(form.Button1.Caption(), PostCancelCaption);
  ASSERT_TRUE(netloom_test::PumpUntil([&] {
    return form.ProgressBar1.Text().starts_with("送信中 ");
  })) << form.ProgressBar1.Text();
  // The body: the file and its part head.
  EXPECT_TRUE(form.ProgressBar1.Text().ends_with(" / 4097 KiB")) << form.ProgressBar1.Text();
  EXPECT_GT(form.ProgressBar1.Fraction(), 0.0);
  EXPECT_LT(form.ProgressBar1.Fraction(), 0.5);
  EXPECT_EQ(form.Caption(), title + " — " + form.ProgressBar1.Text());

  // A key typed into the user name shows up while the send is blocked.
  form.UserName.SetFocus();
  ASSERT_TRUE(netloom_test::PumpUntil([&] { return form.UserName.Focused(); }));
  ASSERT_TRUE(netloom_test::TypeText("z"));
  EXPECT_TRUE(netloom_test::PumpUntil([&] { return form.UserName.Text() == "z"; }, 5000));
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
  // The bar moved on while the server read: more than the one text of the stall.
  EXPECT_GE(texts.size(), 3u) << testing::PrintToString(texts);
  EXPECT_EQ(form.Memo1.Text(), "{\"saved\": true}");
  EXPECT_EQ(form.Button1.Caption(), caption);
  EXPECT_EQ(form.Caption(), title);
  EXPECT_EQ(form.ProgressBar1.Text(), "");
  EXPECT_EQ(form.ProgressBar1.Fraction(), 0.0);
}

// A post cancelled by its button or by closing the window: to a server that has stopped reading
// (the worker blocked in its send) and to one that never answers (blocked in its wait for the
// reply). The post ends at once, the memo says it failed because it was cancelled, the button,
// bar and title are as before, and the server gets nothing more than it held when it stalled
// before it sees the connection end. A close also closes the window once the post has ended.
struct TCancelCase {
  const char* Name;
  netloom_test::TStallMode Mode;
  size_t FileSize;
  bool ByClose;
};

class SarvellCancel : public ::testing::TestWithParam<TCancelCase> {
protected:
  void SetUp() override { netloom_test::SetUpFormTest(); }
};

TEST_P(SarvellCancel, EndsThePostAtOnceAndTheMemoSaysItWasCancelled) {
  const TCancelCase& Case = GetParam();
  const TUploadFile file(Case.FileSize);
  netloom_test::TStallingServer server(Case.Mode);
  TForm1 form;
  const std::string title = form.Caption();
  const std::string caption = form.Button1.Caption();
  ASSERT_NO_FATAL_FAILURE(PostUntilStalled(form, server, file));
  ASSERT_TRUE(form.Posting());
  const std::string shown = form.Memo1.Text();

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
  EXPECT_EQ(form.Memo1.Text(),
            shown + "\n" + std::string(PostFailedPrefix) + netloom::THTTPSend::kCancelledText);
  EXPECT_EQ(form.Button1.Caption(), caption);
  EXPECT_EQ(form.Caption(), title);
  EXPECT_EQ(form.ProgressBar1.Text(), "");
  EXPECT_EQ(form.Visible(), !Case.ByClose);

  server.Drain();
  ASSERT_TRUE(netloom_test::PumpUntil([&] { return server.ClientGone(); }));
  EXPECT_LE(server.BytesInAll(), server.BytesAtStall());
}

INSTANTIATE_TEST_SUITE_P(
    Stalled, SarvellCancel,
    ::testing::Values(TCancelCase{"UploadToAServerThatStoppedReading_ByTheButton",
                                  netloom_test::SM_StopReading, 4 * 1024 * 1024, false},
                      TCancelCase{"ReplyThatNeverComes_ByTheButton", netloom_test::SM_NeverAnswer,
                                  4096, false},
                      TCancelCase{"UploadToAServerThatStoppedReading_ByClosingTheWindow",
                                  netloom_test::SM_StopReading, 4 * 1024 * 1024, true},
                      TCancelCase{"ReplyThatNeverComes_ByClosingTheWindow",
                                  netloom_test::SM_NeverAnswer, 4096, true}),
    [](const auto& Info) { return std::string(Info.param.Name); });
// --- the password in the Secret Service ---------------------------------------------------------
//
// Each case runs against a session of its own (tests/support/secret_service_peer.h): the user's
// keyring is never reached.

class SarvellPassword : public netloom_test::TFormTest {
protected:
  void SetUp() override {
    TFormTest::SetUp();
    ASSERT_TRUE(Keyring.Start()) << Keyring.Error();
    Server = netloom_test::ServeRecording(netloom_test::OkReply("ok"), Seen);
    URL = "http://127.0.0.1:" + Server->PortText() + "/post";
  }
  // The attributes under which the window keeps a password, as secret-tool takes them.
  static std::vector<std::string> Attributes(const std::string& Url, const std::string& User) {
    return {"xdg:schema", "dev.netloom.sarvell", "program", "sarvell", "url", Url, "user", User};
  }
  // Posts and returns the Authorization line the server saw. Every reply reads "ok": the memo
  // shows it once the post is over.
  std::string Post(TForm1& Form) {
    const int before = Server->Accepted();
    EXPECT_TRUE(netloom_test::ClickAt(Form.Button1.Handle()));
    EXPECT_TRUE(netloom_test::PumpUntil([&] { return Server->Accepted() > before; }, 20000));
    EXPECT_TRUE(Server->WaitIdle(before + 1, 20000));
    EXPECT_TRUE(netloom_test::PumpUntil([&] { return Form.Memo1.Text() == "ok"; }, 20000));
    std::lock_guard lock(Seen.Mutex);
    const size_t at = Seen.Head.find("\r\nAuthorization: ");
    return at == std::string::npos
               ? ""
               : Seen.Head.substr(at + 2, Seen.Head.find('\r', at + 2) - at - 2);
  }
  static std::string Basic(const std::string& Credentials) {
    return "Authorization: Basic " + netloom::EncodeBase64(Credentials);
  }

  netloom_test::TSecretServicePeer Keyring;
  netloom_test::TRecordedRequest Seen;
  std::unique_ptr<TScriptServer> Server;
  std::string URL;
};

// Ticked, the click stores the typed password for the URL and user name, and a restarted window
// fills it in and posts with it; cleared, the click removes it, and the next window starts empty.
// The password is in no file of the session.
TEST_F(SarvellPassword, TickedBoxStoresThePasswordForTheNextStartAndClearedRemovesIt) {
  {
    TForm1 form;
    ASSERT_TRUE(netloom_test::ShowAndFocus(form));
    form.URL.SetText(URL);
    form.UserName.SetText("alice");
    form.Password.SetText("pa55-word");
    ASSERT_TRUE(netloom_test::ClickAt(form.SavePassword.Handle()));
    ASSERT_TRUE(form.SavePassword.Checked());
    EXPECT_EQ(Post(form), Basic("alice:pa55-word"));
  }
  EXPECT_EQ(Keyring.Lookup(Attributes(URL, "alice")), "pa55-word");
  {
    TForm1 again;
    ASSERT_TRUE(netloom_test::ShowAndFocus(again));
    EXPECT_TRUE(again.SavePassword.Checked());
    EXPECT_EQ(again.Password.Text(), "pa55-word");
    EXPECT_EQ(Post(again), Basic("alice:pa55-word"));
    ASSERT_TRUE(netloom_test::ClickAt(again.SavePassword.Handle()));
    ASSERT_FALSE(again.SavePassword.Checked());
    EXPECT_EQ(Post(again), Basic("alice:pa55-word"));
  }
  EXPECT_EQ(Keyring.Lookup(Attributes(URL, "alice")), "");
  TForm1 third;
  EXPECT_FALSE(third.SavePassword.Checked());
  EXPECT_EQ(third.Password.Text(), "");
  EXPECT_FALSE(netloom_test::AnyFileHolds(Keyring.Folder(), "pa55-word"));
}

// A stored password fills the field only for the URL and user name it was typed for, and only
// with the box left ticked.
TEST_F(SarvellPassword, AStoredPasswordFillsOnlyItsOwnAccountWithTheBoxTicked) {
  ASSERT_TRUE(Keyring.Store(Attributes(URL, "alice"), "pa55-word"));
  struct Case {
    const char* Name;
    std::string Url, User;
    const char* Ticked;
    std::string Expected;
  };
  const Case cases[] = {
      {"the same account", URL, "alice", "true", "pa55-word"},
      {"the box cleared", URL, "alice", "false", ""},
      {"another URL", URL + "/", "alice", "true", ""},
      {"another user", URL, "Alice", "true", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    {
      ui::TSettings settings("sarvell");
      settings.Set("TForm1", "URL", c.Url);
      settings.Set("TForm1", "UserName", c.User);
      settings.Set("TForm1", "SavePassword", c.Ticked);
      ASSERT_TRUE(settings.Save());
    }
    TForm1 form;
    EXPECT_EQ(form.Password.Text(), c.Expected);
  }
}

// Without a session bus the window opens at once with the box ticked as it was left and the
// password empty, posts all the same, and writes the password nowhere.
TEST_F(SarvellWindow, WithoutASessionBusItOpensEmptyAndStillPosts) {
  netloom_test::TSecretServicePeer session;
  ASSERT_TRUE(session.Start(netloom_test::SS_NO_BUS)) << session.Error();
  netloom_test::TRecordedRequest seen;
  const auto server = netloom_test::ServeRecording(netloom_test::OkReply("ok"), seen);
  const std::string url = "http://127.0.0.1:" + server->PortText() + "/post";
  {
    ui::TSettings settings("sarvell");
    settings.Set("TForm1", "URL", url);
    settings.Set("TForm1", "UserName", "alice");
    settings.Set("TForm1", "SavePassword", "true");
    ASSERT_TRUE(settings.Save());
  }
  // No bus says so at once: the call ends well before its deadline, and the window opens
  // without waiting for one.
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_FALSE(ui::LookupSecret({"sarvell", {{"url", url}, {"user", "alice"}}}));
  EXPECT_LT(std::chrono::steady_clock::now() - asked,
            std::chrono::milliseconds(ui::SecretTimeoutMs));
  const auto opening = std::chrono::steady_clock::now();
  TForm1 form;
  EXPECT_LT(std::chrono::steady_clock::now() - opening,
            std::chrono::milliseconds(ui::SecretTimeoutMs + 5000));
  EXPECT_TRUE(form.SavePassword.Checked());
  EXPECT_EQ(form.Password.Text(), "");
  ASSERT_TRUE(netloom_test::ShowAndFocus(form));
  form.Password.SetText("typed-word");
  ASSERT_TRUE(netloom_test::ClickAt(form.Button1.Handle()));
  ASSERT_TRUE(netloom_test::PumpUntil([&] { return form.Memo1.Text() == "ok"; }, 20000));
  {
    std::lock_guard lock(seen.Mutex);
    EXPECT_NE(seen.Head.find("\r\nAuthorization: Basic " +
                             netloom::EncodeBase64("alice:typed-word") + "\r\n"),
              std::string::npos)
        << seen.Head;
  }
  EXPECT_FALSE(netloom_test::AnyFileHolds(session.Folder(), "typed-word"));
}

} // namespace
} // namespace sarvell
