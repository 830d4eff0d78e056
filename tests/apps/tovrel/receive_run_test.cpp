// The mail receiver's receive run over a plain line list, against a real Dovecot with implicit
// TLS (the test CA trusted through SSL_CERT_FILE, so that the run verifies the server as it does
// in use), and against scripted TLS servers where a misbehaving server is the point.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <openssl/evp.h>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "apps/tovrel/mail_folder.h"
#include "apps/tovrel/receive_run.h"
#include "net/base/text_util.h"
#include "net/codec/transfer_codec.h"
#include "net/socket/openssl/ssl_openssl.h"
#include "tests/apps/tovrel/received_files.h"
#include "tests/apps/tovrel/receiver_suite.h"
#include "tests/support/dovecot_suite.h"
#include "tests/support/script_server.h"
#include "tests/support/test_data.h"
#include "tests/support/tls_peer.h"

namespace tovrel {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using tovrel_test::BinaryBytes;
using tovrel_test::FilesIn;
using tovrel_test::MessageWith;
using tovrel_test::PlainMessage;
using tovrel_test::ReadFile;

std::string Sha256(const std::string& Data) {
  unsigned char digest[32];
  unsigned int length = 0;
  EVP_Digest(Data.data(), Data.size(), digest, &length, EVP_sha256(), nullptr);
  return std::to_string(Data.size()) + " " +
         netloom_test::ToHex(std::string(reinterpret_cast<char*>(digest), length));
}

class ReceiveRun : public tovrel_test::TReceiverSuite {
protected:
  void SetUp() override {
    TReceiverSuite::SetUp();
    Folder = Root / "temp";
  }

  void Fill(const std::vector<std::string>& Messages) {
    ASSERT_TRUE(Server()->SetMailbox("alice", Messages)) << Server()->Error();
  }
  std::string Port() const { return std::to_string(Server()->TLSPort()); }

  // One run as the window starts it (status lines on); returns the memo's lines.
  Lines Run(const std::string& Password = "secret",
            std::function<void(netloom::TPOP3Send&)> Adjust = {},
            std::function<void(TRunPoint)> OnPoint = {}, const std::string& OtherPort = "") {
    TReceiveRun run(Memo, Folder.string());
    run.SetTest(true);
    run.SetOnPoint(std::move(OnPoint));
    run.SetOnClientCreated([Adjust](netloom::TPOP3Send& Client) {
      Client.SetTimeout(20000);
      if (Adjust) Adjust(Client);
    });
    run.GetEmail("localhost", "alice", Password, OtherPort.empty() ? Port() : OtherPort);
    const netloom::TStringList& list = Memo.List();
    return Lines(list.begin(), list.end());
  }

  ui::TStringLines Memo;
  fs::path Folder;
};

TEST_F(ReceiveRun, EmptyMailboxLogsInCountsAndWritesTheLog) {
  Fill({});
  const Lines memo = Run();
  EXPECT_EQ(memo,
            (Lines{"Try to login localhost alice " + Port(), "Login OK !", "0 message", "logout"}));
  EXPECT_EQ(ReadFile(Folder / "log.txt"), Memo.Text());
}

// An installed copy keeps its files in the user's data folder, which a fresh account lacks: the
// run makes the missing folders, those above "temp" private (0700).
TEST_F(ReceiveRun, AFreshDataFolderIsMadeWithItsParents) {
  Fill({});
  Folder = Root / "share" / "tovrel" / "temp";
  Run();
  EXPECT_EQ(ReadFile(Folder / "log.txt"), Memo.Text());
  for (const fs::path& made : {Root / "share", Root / "share" / "tovrel"})
    EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all) << made;
}

// The user's data folder by the XDG Base Directory rules: XDG_DATA_HOME when it is an absolute
// path, else ~/.local/share; a relative or empty value is ignored.
TEST(TempFolderInUserData, FollowsTheXdgDataHomeRules) {
  struct TCase {
    const char* DataHome; // nullptr: unset
    const char* Home;
    const char* Expected;
  };
  const TCase cases[] = {
      {"/srv/data", "/home/alice", "/srv/data/tovrel/temp"},
      {"/srv/data/", "/home/alice", "/srv/data/tovrel/temp"},
      {nullptr, "/home/alice", "/home/alice/.local/share/tovrel/temp"},
      {"", "/home/alice", "/home/alice/.local/share/tovrel/temp"},
      {"relative/data", "/home/alice", "/home/alice/.local/share/tovrel/temp"},
      {nullptr, "/root", "/root/.local/share/tovrel/temp"},
  };
  const auto saved = [](const char* Name) -> std::optional<std::string> {
    const char* value = std::getenv(Name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  };
  const auto restore = [](const char* Name, const std::optional<std::string>& Value) {
    if (Value)
      ::setenv(Name, Value->c_str(), 1);
    else
      ::unsetenv(Name);
  };
  const auto dataHome = saved("XDG_DATA_HOME");
  const auto home = saved("HOME");
  for (const TCase& c : cases) {
    restore("XDG_DATA_HOME", c.DataHome ? std::optional<std::string>(c.DataHome) : std::nullopt);
    ::setenv("HOME", c.Home, 1);
    EXPECT_EQ(TempFolderInUserData(), c.Expected)
        << "XDG_DATA_HOME=" << (c.DataHome ? c.DataHome : "(unset)") << " HOME=" << c.Home;
  }
  restore("XDG_DATA_HOME", dataHome);
  restore("HOME", home);
  // The place a start-up chooses decides the folder the window's run uses.
  SetFilesPlace(TFilesPlace::UserData);
  EXPECT_EQ(TempFolder(), TempFolderInUserData());
  SetFilesPlace(TFilesPlace::BesideProgram);
  EXPECT_EQ(TempFolder(), TempFolderBesideProgram());
}

// Each message shows its sender, subject and only its own text; the attachment lands in the
// folder byte for byte; every message is deleted.
TEST_F(ReceiveRun, MessagesAreShownSavedAndDeleted) {
  const std::string pdf = BinaryBytes(70000);
  Fill({PlainMessage("first", "plain body\r\nsecond line\r\n"),
        MessageWith("=?UTF-8?B?5pel5pys?= report", "see the report",
                    {{"filename=\"report.pdf\"", pdf}})});
  const Lines memo = Run();
  EXPECT_EQ(memo, (Lines{"Try to login localhost alice " + Port(), "Login OK !", "2 message",
                         "get 1 message", "Sender <sender@example.test>", "first", "plain body",
                         "second line", "", "get 2 message", "Sender <sender@example.test>",
                         "日本 report", "see the report", "", "delete message", "delete message",
                         "logout"}));
  EXPECT_EQ(FilesIn(Folder),
            (std::map<std::string, std::string>{{"report.pdf", pdf}, {"log.txt", Memo.Text()}}));
  EXPECT_TRUE(Server()->MailboxFiles("alice").empty());
  // The password is nowhere.
  EXPECT_EQ(Memo.Text().find("secret"), std::string::npos);
}

// RETR's lines end at LF only; a message whose lines end in a lone CR is still read the way a
// file of it would be: its sender, subject and text shown, its Maildir copy the bytes served.
TEST_F(ReceiveRun, AMessageWithLoneCRLineEndsIsReadAsFromAFile) {
  const std::string message = "From: Bob <bob@example.test>\rSubject: old line ends\r\r"
                              "first\rsecond\r";
  Fill({message});
  const Lines memo = Run();
  const auto from = std::find(memo.begin(), memo.end(), "Bob <bob@example.test>");
  ASSERT_NE(from, memo.end()) << Memo.Text();
  EXPECT_EQ(Lines(from, from + 4),
            (Lines{"Bob <bob@example.test>", "old line ends", "first", "second"}));
  const auto kept = FilesIn(Folder / "Maildir" / "new");
  ASSERT_EQ(kept.size(), 1u);
  // As the server sent it: the lone CRs kept, its last line ended by CR LF.
  EXPECT_EQ(kept.begin()->second, message + "\r\n");
  EXPECT_TRUE(Server()->MailboxFiles("alice").empty());
}

// The run asks for TLS 1.2 or newer: a server that speaks only TLS 1.3 is reached.
TEST_F(ReceiveRun, AServerOfTLS13OnlyIsReached) {
  netloom_test::TDovecotPeer modern(*Certs(), "TLSv1.3");
  ASSERT_TRUE(modern.Start()) << modern.Error();
  ASSERT_TRUE(modern.SetMailbox("alice", {PlainMessage("modern", "over TLS 1.3\r\n")}));
  netloom::TPOP3Send* client = nullptr;
  std::string version;
  TReceiveRun run(Memo, Folder.string());
  run.SetTest(true);
  run.SetOnClientCreated([&client](netloom::TPOP3Send& Client) {
    Client.SetTimeout(20000);
    client = &Client;
  });
  run.SetOnPoint([&](TRunPoint Point) {
    if (Point == RP_Retrieved) version = client->Sock().SSL().GetSSLVersion();
  });
  run.GetEmail("localhost", "alice", "secret", std::to_string(modern.TLSPort()));
  const Lines memo(Memo.List().begin(), Memo.List().end());
  EXPECT_NE(std::find(memo.begin(), memo.end(), "over TLS 1.3"), memo.end()) << Memo.Text();
  EXPECT_EQ(version, "TLSv1.3");
  EXPECT_TRUE(modern.MailboxFiles("alice").empty()) << modern.Log();
}

// A failed login says why, in one line after the login line, in words a user understands: the
// server's own refusal, the certificate's problem, a port without TLS, a port where nothing
// listens. Nothing is fetched or deleted, and the password shows nowhere.
TEST_F(ReceiveRun, AFailedLoginSaysWhy) {
  Fill({PlainMessage("kept", "body\r\n")});
  netloom_test::TTlsPeer selfSigned, expired, otherName;
  ASSERT_TRUE(selfSigned.Start("selfsigned")) << selfSigned.Error();
  ASSERT_TRUE(expired.Start("expired")) << expired.Error();
  ASSERT_TRUE(otherName.Start("wrong")) << otherName.Error();
  const std::string nobody = std::to_string(netloom_test::FreePort());
  const std::string plain = std::to_string(Server()->PlainPort());
  const struct {
    const char* What;
    std::string Password, Port, Why;
  } cases[] = {
      {"a wrong password", "wrong password", Port(),
       "the server refused the login: -ERR [AUTH] Authentication failed."},
      {"a port where the server speaks POP3 without TLS", "secret", plain,
       "the TLS handshake with localhost port " + plain +
           " failed (wrong version number): no TLS "
           "on this port?"},
      {"a port where nothing listens", "secret", nobody,
       "nothing answers at localhost port " + nobody + " (connection refused)"},
      {"a self-signed certificate", "secret", selfSigned.PortText(),
       "the server's certificate is not signed by an authority this computer trusts"},
      {"an expired certificate", "secret", expired.PortText(),
       "the server's certificate has expired"},
      {"a certificate for another name", "secret", otherName.PortText(),
       "the server's certificate is not made out to localhost"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    Memo.Clear();
    const Lines memo = Run(c.Password, {}, {}, c.Port);
    ASSERT_EQ(memo.size(), 2u) << ::testing::PrintToString(memo);
    EXPECT_EQ(memo[0], "Try to login localhost alice " + c.Port);
    EXPECT_EQ(memo[1].substr(0, c.Why.size()), c.Why) << memo[1];
    EXPECT_EQ(ReadFile(Folder / "log.txt"), Memo.Text());
    EXPECT_EQ(Memo.Text().find(c.Password == "secret" ? "secret" : c.Password), std::string::npos);
  }
  EXPECT_EQ(Server()->MailboxFiles("alice").size(), 1u);
}

// A memo that fails while the second message is under way.
class TFailingLines : public ui::TStringLines {
protected:
  void DoAdd(std::string_view Line) override {
    if (Line == "get 2 message") throw std::runtime_error("the memo failed");
    TStringLines::DoAdd(Line);
  }
};

// An exception inside the run ends it with "no login" and the log; the connection is dropped
// without QUIT, so the deletion of the message handled before stays uncommitted.
TEST_F(ReceiveRun, ExceptionEndsTheRunWithoutCommittingDeletions) {
  const std::vector<std::string> messages = {PlainMessage("one", "1\r\n"),
                                             PlainMessage("two", "2\r\n")};
  Fill(messages);
  TFailingLines memo;
  TReceiveRun run(memo, Folder.string());
  run.SetTest(true);
  run.GetEmail("localhost", "alice", "secret", Port());
  const netloom::TStringList& list = memo.List();
  ASSERT_GE(list.Count(), 2);
  EXPECT_EQ(list[list.Count() - 2], ""); // the end of the first message's text
  EXPECT_EQ(list[list.Count() - 1], "no login");
  EXPECT_EQ(ReadFile(Folder / "log.txt"), memo.Text());
  EXPECT_EQ(Server()->MailboxFiles("alice"), messages);
}

// Every hundred messages the run logs out, which commits the deletions, and in again: each of
// 250 messages is shown once and the mailbox ends empty.
TEST_F(ReceiveRun, RelogsInEveryHundredMessagesAndHandlesEachOnce) {
  std::vector<std::string> messages;
  for (int i = 1; i <= 250; ++i)
    messages.push_back(PlainMessage("message " + std::to_string(i), "text\r\n"));
  Fill(messages);
  const Lines memo = Run();
  std::vector<std::string> counts, subjects;
  for (const std::string& line : memo) {
    if (line.ends_with(" message") && line != "delete message" && !line.starts_with("get "))
      counts.push_back(line);
    if (line.starts_with("message ")) subjects.push_back(line);
  }
  EXPECT_EQ(counts, (Lines{"250 message", "150 message", "50 message"})) << Memo.Text();
  ASSERT_EQ(subjects.size(), 250u);
  for (int i = 1; i <= 250; ++i)
    EXPECT_EQ(subjects[static_cast<size_t>(i - 1)], "message " + std::to_string(i));
  EXPECT_EQ(std::count(memo.begin(), memo.end(), "delete message"), 250);
  EXPECT_TRUE(Server()->MailboxFiles("alice").empty());
}

// A message that is too large for the client, and one whose retrieval breaks the connection,
// stay on the server; the messages around them are handled once, including the one handled in
// the broken session, whose deletion the server never committed.
TEST_F(ReceiveRun, MessagesThatCannotBeRetrievedStayAndTheRestGoes) {
  const std::string tooLarge = PlainMessage("too large", std::string(100000, 'x') + "\r\n");
  // Short in octets, but each line costs the client 32 bytes beside its own: past the ceiling
  // while it is read, which closes the connection.
  std::string manyLines = PlainMessage("many lines", "");
  for (int i = 0; i < 5000; ++i)
    manyLines += "\r\n";
  Fill({PlainMessage("one", "1\r\n"), tooLarge, manyLines, PlainMessage("four", "4\r\n")});
  const Lines memo =
      Run("secret", [](netloom::TPOP3Send& Client) { Client.SetMaxMessageSize(64 * 1024); });
  EXPECT_EQ(std::count(memo.begin(), memo.end(), "one"), 1);
  EXPECT_EQ(std::count(memo.begin(), memo.end(), "four"), 1);
  EXPECT_NE(std::find(memo.begin(), memo.end(),
                      "message 2 is too large (" + std::to_string(tooLarge.size()) +
                          " bytes); left on the server"),
            memo.end());
  EXPECT_NE(
      std::find(memo.begin(), memo.end(), "message 3 could not be retrieved; left on the server"),
      memo.end());
  EXPECT_EQ(Server()->MailboxFiles("alice"), (Lines{tooLarge, manyLines}));
}

// A part that cannot be saved (the file size limit stands for a full disk) keeps its message on
// the server and leaves no file behind, whole or partial.
TEST_F(ReceiveRun, MessageWhosePartCannotBeSavedStays) {
  const std::string big =
      MessageWith("big", "text", {{"filename=\"big.bin\"", BinaryBytes(1 << 20)}});
  Fill({big, MessageWith("small", "text", {{"filename=\"small.bin\"", "tiny"}})});
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old {};
  ::sigaction(SIGXFSZ, &ignore, &old);
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  rlimit limit = saved;
  limit.rlim_cur = 256 * 1024;
  ::setrlimit(RLIMIT_FSIZE, &limit);
  Run();
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::sigaction(SIGXFSZ, &old, nullptr);
  const auto files = FilesIn(Folder);
  EXPECT_EQ(files.size(), 2u) << "only small.bin and log.txt";
  EXPECT_EQ(files.count("small.bin"), 1u);
  EXPECT_EQ(Server()->MailboxFiles("alice"), (Lines{big}));
}

// No part replaces a file: not one of the same message, not one of an earlier run, not the log.
// Names are made safe, not dropped: no directory, no control byte, no name that only a folder
// can bear, none longer than a file system takes; names given only in the forms of RFC 2231 are
// read; a forwarded message is saved whole.
TEST_F(ReceiveRun, PartNamesAreMadeSafeAndNeverReplaceAFile) {
  std::string kanji;
  for (int i = 0; i < 100; ++i)
    kanji += "漢";
  std::string kanjiEscaped;
  for (const unsigned char c : kanji) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%%%02X", c);
    kanjiEscaped += hex;
  }
  const std::string forwarded =
      "From: someone@example.test\r\nSubject: inner\r\n\r\ninner body  \r\n-- \r\n";
  std::string message =
      MessageWith("names", "text",
                  {{"filename=\"same.txt\"", "A"},
                   {"filename=\"same.txt\"", "B"},
                   {"filename=\"log.txt\"", "not the log"},
                   {"filename=\"../x\"", "up"},
                   {"filename=\"..\"", "dots"},
                   {"filename=\"dir/\"", "empty"},
                   {"filename*=UTF-8''a%00b%0D%0A.txt", "controls"},
                   {"filename*=UTF-8''%E6%97%A5%E6%9C%AC.txt", "rfc2231"},
                   {"filename*0*=UTF-8''%E5%88%86; filename*1=\"cut.txt\"", "continued"},
                   {"filename*=UTF-8''" + kanjiEscaped + ".pdf", "long"}});
  // A named forwarded message (message/rfc822) as the last part.
  message.resize(message.size() - std::string("--b1--\r\n").size());
  message += "--b1\r\nContent-Type: message/rfc822\r\nContent-Disposition: attachment; "
             "filename=\"forward.eml\"\r\n\r\n" +
             forwarded + "--b1--\r\n";
  Fill({message});
  Run();
  // The same parts in another message (a fresh mailbox may give it the first one's unique id).
  Fill({"X-Again: yes\r\n" + message});
  Memo.Clear();
  Run();

  std::string shortened = kanji.substr(0, 234) + ".pdf"; // 78 whole kanji and the extension
  const std::map<std::string, std::string> once = {{"same.txt", "A"},
                                                   {"same (2).txt", "B"},
                                                   {"log (2).txt", "not the log"},
                                                   {"x", "up"},
                                                   {"attachment", "dots"},
                                                   // names no file: kept by its type
                                                   {"part.bin", "empty"},
                                                   {"a_b__.txt", "controls"},
                                                   {"日本.txt", "rfc2231"},
                                                   {"分cut.txt", "continued"},
                                                   {shortened, "long"},
                                                   {"forward.eml", forwarded}};
  const auto files = FilesIn(Folder);
  for (const auto& [name, content] : once) {
    SCOPED_TRACE(name);
    ASSERT_EQ(files.count(name), 1u);
    EXPECT_EQ(files.at(name), content);
  }
  // The second run saved every part again beside the first run's files, and wrote the log.
  EXPECT_EQ(files.size(), 2 * once.size() + 1);
  EXPECT_EQ(files.at("same (3).txt"), "A");
  EXPECT_EQ(files.at("log.txt"), Memo.Text());
  // No part is hidden: the only hidden file is the receiver's own state file.
  EXPECT_EQ(tovrel_test::HiddenIn(Folder).size(), 1u);
  for (const std::string& name : tovrel_test::HiddenIn(Folder))
    EXPECT_TRUE(name.starts_with(".tovrel-state-")) << name;
  EXPECT_TRUE(Server()->MailboxFiles("alice").empty());
}

// Japanese mail in its usual character sets shows as UTF-8; bytes that are no UTF-8 at all show
// as U+FFFD, in the memo and in the log alike, instead of vanishing.
TEST_F(ReceiveRun, JapaneseCharsetsAndBadBytesShowAsUtf8) {
  Fill({"Subject: =?ISO-2022-JP?B?GyRCRnxLXDhsGyhC?=\r\nMIME-Version: 1.0\r\n"
        "Content-Type: text/plain; charset=ISO-2022-JP\r\n\r\n\x1b$BF|K\\8l\x1b(B\r\n",
        "Subject: sjis\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=Shift_JIS\r\n"
        "Content-Transfer-Encoding: 8bit\r\n\r\n\x93\xfa\x96\x7b\x8c\xea\r\n",
        "Subject: raw \xff bytes\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; "
        "charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\nbad \xc3\x28 byte\r\n"});
  const Lines memo = Run();
  auto at = [&memo](const std::string& Line) {
    return std::find(memo.begin(), memo.end(), Line) != memo.end();
  };
  // The ISO-2022-JP subject and text, and the Shift_JIS text.
  EXPECT_EQ(std::count(memo.begin(), memo.end(), "日本語"), 3);
  EXPECT_TRUE(at("sjis"));
  const std::string sjisText =
      memo[static_cast<size_t>(std::find(memo.begin(), memo.end(), "sjis") - memo.begin() + 1)];
  EXPECT_EQ(sjisText, "日本語");
  EXPECT_TRUE(at("bad \xEF\xBF\xBD( byte"));
  EXPECT_EQ(ReadFile(Folder / "log.txt"), Memo.Text());
  EXPECT_EQ(ui::ValidUtf8(Memo.Text()), Memo.Text());
}

// Real mail from public test suites, delivered through the server: every named part's decoded
// bytes (as the message model's own corpus reading fixes them) arrive in the folder, and every
// message leaves the server.
TEST_F(ReceiveRun, CorpusMailSavesItsNamedPartsByteForByte) {
  std::vector<std::string> messages;
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(NETLOOM_CORPUS_DIR))
    if (item.path().extension() == ".eml") names.push_back(item.path().filename().string());
  std::sort(names.begin(), names.end());
  std::set<std::string> binary;
  for (const std::string& name : names) {
    messages.push_back(ReadFile(fs::path(NETLOOM_CORPUS_DIR) / name));
    if (netloom::LowerCase(messages.back()).find("transfer-encoding: binary") != std::string::npos)
      binary.insert(name);
  }
  // A named text part is saved as the bytes that were sent, not converted: where Base64
  // carries them whole, they are Python's payload (tests/data/mail/reference.json), "file leaf n"
  // -> "size sha256".
  std::map<std::string, std::string> sentText;
  const std::string script =
      "import json,sys\n"
      "for m in json.load(open(sys.argv[1]))['messages']:\n"
      "  for n,l in enumerate(m['leaf_parts']):\n"
      "    if l['filename'] and l['content_type'].startswith('text/') and "
      "l['transfer_encoding']=='base64':\n"
      "      print(m['file']+' leaf %d\\t%d %s'%(n,l['payload_len'],l['payload_sha256']))\n";
  std::ofstream(Root / "sent_text.py") << script;
  FILE* pipe = ::popen(
      ("python3 " + (Root / "sent_text.py").string() + " " + NETLOOM_CORPUS_DIR "/reference.json")
          .c_str(),
      "r");
  ASSERT_NE(pipe, nullptr);
  char printed[512];
  while (std::fgets(printed, sizeof printed, pipe) != nullptr) {
    const auto fields = netloom_test::SplitTabs(netloom::TrimRight(printed));
    if (fields.size() == 2) sentText[fields[0]] = fields[1];
  }
  ASSERT_EQ(::pclose(pipe), 0);
  ASSERT_GE(sentText.size(), 4u);
  // What the reading of each file gives as a named leaf: its "size sha256" digest.
  std::multiset<std::string> expected;
  std::map<std::string, std::string> namedLeaf; // "file leaf n" -> filename, when named
  std::ifstream table(std::string(NETLOOM_TEST_DATA_DIR) + "/mime/mail_corpus.tsv");
  std::string row;
  while (std::getline(table, row)) {
    const auto fields = netloom_test::SplitTabs(row);
    if (fields.size() < 4 || fields[0].starts_with("#")) continue;
    const std::string& item = fields[1];
    // POP3 carries lines (RFC 1939 section 3): a binary body's bare line ends arrive as CR LF,
    // so such a part cannot arrive byte for byte through any POP3 server.
    if (binary.count(fields[0])) continue;
    if (item.starts_with("leaf ") && item.ends_with(" filename") && !fields[3].empty())
      namedLeaf[fields[0] + " " + item.substr(0, item.size() - 9)] = fields[3];
    const std::string leaf = fields[0] + " " + item.substr(0, item.size() - 8);
    if (item.starts_with("leaf ") && item.ends_with(" content") && fields[3] != "(absent)" &&
        namedLeaf.count(leaf))
      expected.insert(sentText.count(leaf) ? sentText.at(leaf) : fields[3]);
  }
  ASSERT_GT(expected.size(), 10u);
  Fill(messages);
  Run();
  const auto files = FilesIn(Folder);
  std::multiset<std::string> saved;
  for (const auto& [name, content] : files)
    if (name != "log.txt") saved.insert(Sha256(content));
  for (const std::string& digest : expected)
    EXPECT_TRUE(saved.count(digest) > 0) << digest;
  // Named forwarded messages are kept whole: each file is a piece of its message as it came,
  // trailing blanks of its lines included.
  for (const auto& [file, savedName] : std::map<std::string, std::string>{
           {"iso2022jp-forwarded-message-rfc822.eml", "pc-mail.eml"},
           {"nested-message-rfc822-with-attachments.eml", "message1.eml"}}) {
    SCOPED_TRACE(savedName);
    ASSERT_EQ(files.count(savedName), 1u);
    const std::string& content = files.at(savedName);
    netloom::TStringList original;
    original.SetText(ReadFile(fs::path(NETLOOM_CORPUS_DIR) / file));
    std::string crlf;
    for (const std::string& line : original)
      crlf.append(line).append("\r\n");
    EXPECT_GT(content.size(), 200u);
    EXPECT_NE(crlf.find(content), std::string::npos);
  }
  EXPECT_TRUE(Server()->MailboxFiles("alice").empty());
}

// The folder is one run's at a time: a second run, of this program or another copy, says so and
// does not log in, leaving the mailbox and the first run's files alone.
TEST_F(ReceiveRun, ASecondRunOnTheSameFolderDoesNotLogIn) {
  Fill({PlainMessage("waiting", "text\r\n")});
  {
    TMailFolder first(Folder.string());
    ASSERT_TRUE(first.Open()) << first.Error();
    EXPECT_EQ(Run(),
              Lines{"another copy of tovrel is receiving into " + Folder.string() + "; no login"});
    EXPECT_FALSE(fs::exists(Folder / "log.txt"));
    EXPECT_EQ(Server()->MailboxFiles("alice").size(), 1u);
  }
  Memo.Clear();
  Run();
  EXPECT_TRUE(Server()->MailboxFiles("alice").empty());
}

// A run cut off once its messages are recorded, before their files have their names and before
// QUIT: the next run gives the files their names and deletes the messages without fetching
// them again, so each is kept once.
TEST_F(ReceiveRun, ARunCutOffAfterItsRecordIsFinishedByTheNext) {
  const std::vector<std::string> messages = {
      MessageWith("one", "text one", {{"filename=\"report.pdf\"", "pdf one"}}),
      PlainMessage("two", "text two\r\n")};
  Fill(messages);
  const Lines cut = Run("secret", {}, [](TRunPoint Point) {
    if (Point == RP_Recorded) throw std::runtime_error("cut off");
  });
  EXPECT_EQ(cut.back(), "no login");
  EXPECT_EQ(Server()->MailboxFiles("alice"), messages);
  EXPECT_EQ(FilesIn(Folder).count("report.pdf"), 0u);

  Memo.Clear();
  const Lines next = Run();
  // The part and the two messages whole.
  EXPECT_EQ(next, (Lines{"3 files of a run that was cut off were put in place",
                         "Try to login localhost alice " + Port(), "Login OK !", "2 message",
                         "2 messages received before were deleted without fetching them again",
                         "logout"}));
  EXPECT_EQ(FilesIn(Folder).at("report.pdf"), "pdf one");
  std::vector<std::string> maildir = tovrel_test::MaildirMessages(Folder);
  std::sort(maildir.begin(), maildir.end());
  EXPECT_EQ(maildir, (Lines{messages[0], messages[1]}));
  EXPECT_TRUE(Server()->MailboxFiles("alice").empty());
}

// A stop asked for while a message is in hand: that message is finished and deleted, the log
// and the state written, QUIT sent; the rest stays on the server.
TEST_F(ReceiveRun, AStopFinishesTheMessageInHandAndLogsOut) {
  std::vector<std::string> messages;
  for (int i = 1; i <= 5; ++i)
    messages.push_back(PlainMessage("message " + std::to_string(i), "text\r\n"));
  Fill(messages);
  int retrieved = 0;
  const Lines memo = Run("secret", {}, [&retrieved](TRunPoint Point) {
    if (Point == RP_Retrieved && ++retrieved == 3) RequestStop();
  });
  ClearStopRequest();
  const auto stopped =
      std::find(memo.begin(), memo.end(), "the run was stopped; the rest is left on the server");
  ASSERT_NE(stopped, memo.end());
  EXPECT_EQ(*(stopped - 2), "text"); // the third message's
  // Its deletions go out at the logout, once what they delete is on disk.
  EXPECT_EQ(Lines(stopped + 1, memo.end()),
            (Lines{"delete message", "delete message", "delete message", "logout"}));
  EXPECT_EQ(Server()->MailboxFiles("alice"), (Lines{messages[3], messages[4]}));
  EXPECT_EQ(tovrel_test::MaildirMessages(Folder).size(), 3u);
  EXPECT_EQ(ReadFile(Folder / "log.txt"), Memo.Text());
}

// --- what a run keeps ---------------------------------------------------------------------------

// What one run left: its memo, the folder's visible files, the Maildir's messages, and the
// mailbox on the server.
struct TKept {
  Lines Memo;
  std::map<std::string, std::string> Files;
  std::vector<std::string> Maildir;
  std::vector<std::string> Mailbox;

  bool Shows(const std::string& Line) const {
    return std::find(Memo.begin(), Memo.end(), Line) != Memo.end();
  }
  bool ShowsEnding(const std::string& End) const {
    return std::any_of(Memo.begin(), Memo.end(),
                       [&End](const std::string& Line) { return Line.ends_with(End); });
  }
};

// A message of a text part and the parts given, each "headers" (without the blank line) and its
// bytes, sent in Base64.
std::string MultipartOf(const std::string& Subject, const std::string& Text,
                        const std::vector<std::pair<std::string, std::string>>& Parts,
                        const std::string& Boundary = "b1") {
  std::string m = "From: Sender <sender@example.test>\r\nSubject: " + Subject +
                  "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"" + Boundary +
                  "\"\r\n\r\n--" + Boundary +
                  "\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n" + Text + "\r\n";
  for (const auto& [headers, bytes] : Parts)
    m += "--" + Boundary + "\r\n" + headers + "\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
         tovrel_test::Base64Lines(bytes);
  return m + "--" + Boundary + "--\r\n";
}

// One row: the mailbox, what is in the folder before the run (Prepare may return a guard that
// lives until the check is done), and what the run must have kept. Again runs once more on the
// same folder, in the same program session, with the mailbox filled again.
struct TKeptRow {
  const char* Name;
  std::vector<std::string> Messages;
  std::function<std::shared_ptr<void>(const fs::path& Folder)> Prepare;
  std::function<void(const TKept& Run, const fs::path& Folder, const std::function<TKept()>& Again)>
      Check;
};

class ReceiveRunKeeps : public ReceiveRun {
protected:
  TKept RunKept() {
    Memo.Clear();
    Memo.Add("受信ステータス");
    TKept kept;
    kept.Memo = Run();
    kept.Files = FilesIn(Folder);
    kept.Maildir = tovrel_test::MaildirMessages(Folder);
    std::sort(kept.Maildir.begin(), kept.Maildir.end());
    kept.Mailbox = Server()->MailboxFiles("alice");
    return kept;
  }
};

TEST_F(ReceiveRunKeeps, WhatARunKeeps) {
  const std::string sjisCsv = "\x93\xfa\x95\x74,\x81\x60,\x87\x40,\xfa\x40\r\n"; // 日付,～,①,ⅰ
  const std::string latin1 = "caf\xe9 cr\xe8me\r\n";
  const std::string utf16 = std::string("\xff\xfeh\0i\0\r\0\n\0", 10);
  const std::string png = "\x89PNG\r\n\x1a\n" + BinaryBytes(3000, 1);
  const std::string png2 = "\x89PNG\r\n\x1a\n" + BinaryBytes(2000, 2);
  const std::string blob = BinaryBytes(1500, 3);
  const std::string big = BinaryBytes(300000, 4);
  const std::string wholeOrNothing =
      MessageWith("whole or nothing", "text A",
                  {{"filename=\"small.txt\"", "tiny"}, {"filename=\"big.bin\"", big}});
  const std::string second = PlainMessage("second", "text B\r\n");
  const std::string longBoundary(80, 'x');

  // The small disk of the row that needs one.
  std::shared_ptr<tovrel_test::TSmallDisk> disk;
  const std::vector<TKeptRow> rows = {
      {"named parts are saved as the bytes that were sent; the memo's text is converted",
       {MultipartOf("charsets", "see the files",
                    {{"Content-Type: text/csv; charset=Shift_JIS; name=\"sjis.csv\"", sjisCsv},
                     {"Content-Type: text/plain; charset=ISO-8859-1\r\nContent-Disposition: "
                      "attachment; filename=\"latin1.txt\"",
                      latin1},
                     {"Content-Type: text/plain; charset=UTF-16\r\nContent-Disposition: "
                      "attachment; filename=\"utf16.txt\"",
                      utf16},
                     {"Content-Type: text/plain; charset=Shift_JIS", "\x93\xfa\x96\x7b\x8c\xea"}})},
       nullptr,
       [&](const TKept& Run, const fs::path&, const auto&) {
         EXPECT_EQ(Run.Files.at("sjis.csv"), sjisCsv);
         EXPECT_EQ(Run.Files.at("latin1.txt"), latin1);
         EXPECT_EQ(Run.Files.at("utf16.txt"), utf16);
         EXPECT_TRUE(Run.Shows("see the files")) << ::testing::PrintToString(Run.Memo);
         EXPECT_TRUE(Run.Shows("日本語"));
       }},
      {"parts without a name that are not text are saved under their media type",
       {MultipartOf("pictures", "see the picture",
                    {{"Content-Type: image/png", png},
                     {"Content-Type: application/octet-stream", blob},
                     {"Content-Type: IMAGE/PNG; x-mac-type=\"PNGf\"", png2}})},
       nullptr,
       [&](const TKept& Run, const fs::path&, const auto&) {
         EXPECT_EQ(Run.Files.at("part.png"), png);
         EXPECT_EQ(Run.Files.at("part.bin"), blob);
         EXPECT_EQ(Run.Files.at("part (2).png"), png2);
         EXPECT_TRUE(Run.Shows("see the picture"));
         EXPECT_EQ(Run.Files.at("log.txt").find("\xEF\xBF\xBD"), std::string::npos);
       }},
      {"without its log on disk a session deletes nothing, and says so",
       {PlainMessage("kept one", "1\r\n"), PlainMessage("kept two", "2\r\n")},
       [](const fs::path& Dir) {
         // A log.txt that no file can replace.
         fs::create_directories(Dir / "log.txt" / "in the way");
         return std::shared_ptr<void>();
       },
       [&](const TKept& Run, const fs::path&, const auto&) {
         EXPECT_EQ(Run.Mailbox.size(), 2u);
         EXPECT_TRUE(Run.ShowsEnding("; nothing of this session is deleted on the server"))
             << ::testing::PrintToString(Run.Memo);
         EXPECT_TRUE(Run.Maildir.empty());
         EXPECT_TRUE(Run.Files.empty());
       }},
      {"a program start keeps the earlier log; later runs replace the copy",
       {PlainMessage("logged", "text\r\n")},
       [](const fs::path& Dir) {
         fs::create_directories(Dir);
         std::ofstream(Dir / "log.txt") << "an earlier session\n";
         return std::shared_ptr<void>();
       },
       [&](const TKept& Run, const fs::path&, const auto& Again) {
         EXPECT_EQ(Run.Files.at("log (2).txt"), "an earlier session\n");
         const TKept again = Again();
         EXPECT_EQ(again.Files.at("log (2).txt"), "an earlier session\n");
         EXPECT_EQ(again.Files.count("log (3).txt"), 0u);
         EXPECT_TRUE(again.Files.at("log.txt").ends_with("logout\n"));
       }},
      {"a message is kept whole or not at all; scratch files of a run cut off go",
       {wholeOrNothing, second},
       [&](const fs::path& Dir) {
         // Room for the first message whole and its small part, not for its large one.
         disk = std::make_shared<tovrel_test::TSmallDisk>(Dir, wholeOrNothing.size() + 64 * 1024);
         if (!disk->Mounted()) {
           ADD_FAILURE() << "a tmpfs could not be mounted (needs root)";
           return std::shared_ptr<void>();
         }
         fs::create_directories(Dir / "Maildir" / "tmp");
         std::ofstream(Dir / ".tovrel-tmp-strayABCDEF") << "left by a run cut off";
         std::ofstream(Dir / "Maildir" / "tmp" / "1.M1P1Q1.host") << "half a message";
         return std::shared_ptr<void>(disk);
       },
       [&](const TKept& Run, const fs::path& Dir, const auto& Again) {
         EXPECT_EQ(Run.Mailbox, Lines{wholeOrNothing});
         EXPECT_EQ(Run.Files.count("small.txt"), 0u);
         EXPECT_EQ(Run.Maildir, Lines{second});
         EXPECT_TRUE(Run.ShowsEnding("No space left on device); left on the server"))
             << ::testing::PrintToString(Run.Memo);
         EXPECT_EQ(tovrel_test::MaildirScratch(Dir), 0u);
         for (const std::string& name : tovrel_test::HiddenIn(Dir))
           EXPECT_TRUE(name.starts_with(".tovrel-state-")) << name;
         // With room again the message is kept once, under the names it would have had.
         ASSERT_TRUE(disk->Resize(16 << 20));
         const TKept again = Again();
         EXPECT_EQ(again.Files.at("small.txt"), "tiny");
         EXPECT_EQ(again.Files.at("big.bin"), big);
         EXPECT_EQ(again.Files.count("small (2).txt"), 0u);
         EXPECT_TRUE(again.Mailbox.empty());
         // The row's guard alone keeps the disk now: it goes with the row.
         disk.reset();
       }},
      {"the folder is private and a link planted in it is never followed",
       {MessageWith("private", "text", {{"filename=\"report.pdf\"", "pdf"}})},
       [](const fs::path& Dir) {
         fs::create_directories(Dir.parent_path());
         std::ofstream(Dir.parent_path() / "outside.txt") << "not the log's";
         return std::shared_ptr<void>();
       },
       [&](const TKept& Run, const fs::path& Dir, const auto& Again) {
         const auto mode = [](const fs::path& Path) {
           return fs::symlink_status(Path).permissions() & fs::perms::all;
         };
         EXPECT_EQ(mode(Dir), fs::perms::owner_all);
         EXPECT_EQ(mode(Dir / "Maildir"), fs::perms::owner_all);
         for (const fs::path& file : {Dir / "log.txt", Dir / "report.pdf"})
           EXPECT_EQ(mode(file), fs::perms::owner_read | fs::perms::owner_write) << file;
         for (const auto& item : fs::directory_iterator(Dir / "Maildir" / "new"))
           EXPECT_EQ(mode(item.path()), fs::perms::owner_read | fs::perms::owner_write);
         EXPECT_EQ(Run.Maildir.size(), 1u);
         // Someone who can write in the folder makes log.txt a link to another file.
         fs::remove(Dir / "log.txt");
         fs::create_symlink(Dir.parent_path() / "outside.txt", Dir / "log.txt");
         const TKept again = Again();
         EXPECT_EQ(ReadFile(Dir.parent_path() / "outside.txt"), "not the log's");
         EXPECT_FALSE(fs::is_symlink(Dir / "log.txt"));
         EXPECT_TRUE(again.Files.at("log.txt").ends_with("logout\n"));
       }},
      {"names that would deceive or hide are made plain",
       {MessageWith("names", "text",
                    {{"filename*=UTF-8''invoice%E2%80%AEfdp.exe", "1"},
                     {"filename*=UTF-8''%E2%81%A6a%E2%81%A9.txt", "2"},
                     {"filename*=UTF-8''x%C2%85y.txt", "3"},
                     {"filename=\".hidden\"", "4"},
                     {"filename=\"LOG.TXT\"", "5"}})},
       nullptr,
       [&](const TKept& Run, const fs::path&, const auto&) {
         const std::map<std::string, std::string> expected = {{"invoice_fdp.exe", "1"},
                                                              {"_a_.txt", "2"},
                                                              {"x_y.txt", "3"},
                                                              {"_hidden", "4"},
                                                              {"LOG (2).TXT", "5"}};
         for (const auto& [name, content] : expected) {
           ASSERT_EQ(Run.Files.count(name), 1u) << name;
           EXPECT_EQ(Run.Files.at(name), content) << name;
         }
       }},
      {"a line that is no header field starts the body; boundaries with blanks still split",
       {"From: a@example.test\r\nSubject: no colon\r\nthis line has no colon\r\nsecond line\r\n",
        MultipartOf("trailing blank", "after a blank", {{"Content-Type: image/gif", "GIF89a"}},
                    "abc "),
        MultipartOf("long boundary", "after a long one", {{"Content-Type: image/gif", "GIF87a"}},
                    longBoundary),
        "From: a@example.test\r\nSubject: folded\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"a\r\n\tb\"\r\n\r\n--a\tb\r\n"
        "Content-Type: text/plain\r\n\r\nafter a fold\r\n--a\tb--\r\n"},
       nullptr,
       [&](const TKept& Run, const fs::path&, const auto&) {
         EXPECT_TRUE(Run.Shows("this line has no colon")) << ::testing::PrintToString(Run.Memo);
         EXPECT_TRUE(Run.Shows("second line"));
         EXPECT_TRUE(Run.Shows("after a blank"));
         EXPECT_TRUE(Run.Shows("after a long one"));
         EXPECT_TRUE(Run.Shows("after a fold"));
         EXPECT_EQ(Run.Files.at("part.gif"), "GIF89a");
         EXPECT_EQ(Run.Files.at("part (2).gif"), "GIF87a");
       }},
  };
  for (const TKeptRow& row : rows) {
    SCOPED_TRACE(row.Name);
    fs::remove_all(Root);
    char pattern[] = "/tmp/tovrel-row-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    Root = pattern;
    Folder = Root / "temp";
    {
      const std::shared_ptr<void> guard = row.Prepare ? row.Prepare(Folder) : nullptr;
      Fill(row.Messages);
      const TKept kept = RunKept();
      // Every message that left the server is in the Maildir, byte for byte.
      EXPECT_EQ(kept.Maildir.size() + kept.Mailbox.size(), row.Messages.size());
      row.Check(kept, Folder, [&] {
        Fill(row.Messages);
        return RunKept();
      });
    }
  }
}

// --- scripted servers ---------------------------------------------------------------------------

// A POP3 server of the test's own over TLS, one mailbox for all its connections: DELE marks, an
// answered QUIT removes the marked messages and the next session numbers the rest from 1
// (RFC 1939 section 6). STAT answers StatLine when it is set; UIDL is offered or not; RETR of a
// message in Refused is answered "-ERR".
struct TScriptMailbox {
  std::vector<std::string> Messages;
  std::string StatLine;
  bool AnswerQuit = true;
  bool Uidl = true;
  std::set<std::string> Refused;
  // RETR of a message in Stalled sends its first half, then nothing more until the client goes.
  std::set<std::string> Stalled;
  std::vector<std::string> Uids; // made from the first listing
};

void ServePop3(netloom_test::TScriptConnection& Connection, TScriptMailbox& Box,
               std::vector<std::string>& Commands, std::mutex& Mutex) {
  netloom_test::TScriptTLS tls(Connection.Fd());
  if (!tls.Accept()) return;
  tls.Send("+OK ready\r\n");
  std::set<size_t> deleted;
  std::string line;
  while (tls.ReadLine(line)) {
    std::lock_guard lock(Mutex);
    Commands.push_back(std::to_string(Connection.Index()) + " " + line);
    if (Box.Uids.empty())
      for (size_t i = 0; i < Box.Messages.size(); ++i)
        Box.Uids.push_back("uid" + std::to_string(i + 1));
    const std::string verb = netloom::UpperCase(netloom::SeparateLeft(line, " "));
    const size_t n = static_cast<size_t>(std::atoi(netloom::SeparateRight(line, " ").c_str()));
    const bool exists = n >= 1 && n <= Box.Messages.size() && !deleted.count(n);
    if (verb == "CAPA") {
      tls.Send(Box.Uidl ? "+OK\r\nUSER\r\nUIDL\r\n.\r\n" : "+OK\r\nUSER\r\n.\r\n");
    } else if (verb == "USER" || verb == "PASS" || verb == "NOOP") {
      tls.Send("+OK\r\n");
    } else if (verb == "DELE") {
      if (exists) deleted.insert(n);
      tls.Send(exists ? "+OK\r\n" : "-ERR no such message\r\n");
    } else if (verb == "STAT") {
      tls.Send(!Box.StatLine.empty() ? Box.StatLine
                                     : "+OK " + std::to_string(Box.Messages.size()) + " 0\r\n");
    } else if (verb == "LIST" || (verb == "UIDL" && Box.Uidl)) {
      std::string reply = "+OK\r\n";
      for (size_t i = 0; i < Box.Messages.size(); ++i)
        reply += std::to_string(i + 1) + " " +
                 (verb == "LIST" ? std::to_string(Box.Messages[i].size()) : Box.Uids[i]) + "\r\n";
      tls.Send(reply + ".\r\n");
    } else if (verb == "RETR") {
      if (!exists || Box.Refused.count(Box.Messages[n - 1])) {
        tls.Send("-ERR not now\r\n");
      } else if (Box.Stalled.count(Box.Messages[n - 1])) {
        const std::string& message = Box.Messages[n - 1];
        tls.Send("+OK\r\n" + message.substr(0, message.size() / 2));
        Mutex.unlock();
        std::string ignored;
        tls.ReadLine(ignored);
        Mutex.lock();
        return;
      } else {
        tls.Send("+OK\r\n" + Box.Messages[n - 1] + ".\r\n");
      }
    } else if (verb == "QUIT") {
      if (!Box.AnswerQuit) return;
      for (auto i = deleted.rbegin(); i != deleted.rend(); ++i) {
        Box.Messages.erase(Box.Messages.begin() + static_cast<std::ptrdiff_t>(*i - 1));
        Box.Uids.erase(Box.Uids.begin() + static_cast<std::ptrdiff_t>(*i - 1));
      }
      tls.Send("+OK bye\r\n");
      return;
    } else {
      tls.Send("-ERR\r\n");
    }
  }
}

// Runs the receive run against Box; returns the memo's lines.
Lines RunScripted(TScriptMailbox& Box, std::vector<std::string>& Commands, int Connections) {
  std::mutex mutex;
  netloom_test::TScriptServer server(
      [&](netloom_test::TScriptConnection& Connection) {
        ServePop3(Connection, Box, Commands, mutex);
      },
      "127.0.0.1", Connections + 2);
  char pattern[] = "/tmp/tovrel-run-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return {};
  const fs::path root = pattern;
  ui::TStringLines memo;
  TReceiveRun run(memo, (root / "temp").string());
  run.SetTest(true);
  run.SetOnClientCreated([](netloom::TPOP3Send& Client) {
    Client.Sock().SSL().SetCertCAFile(netloom_test::TlsCertPath("ca.pem"));
    Client.SetTimeout(5000);
  });
  run.GetEmail("localhost", "alice", "secret", server.PortText());
  server.WaitIdle(Connections);
  fs::remove_all(root);
  return Lines(memo.List().begin(), memo.List().end());
}

// A server that claims two billion messages but lists two: the run fetches the two. Its QUIT
// goes unanswered, so the deletions may not have been committed: the run logs in once more and
// deletes the handled messages, which the unique ids name, without fetching them again.
TEST(ReceiveRunScripted, LoopIsBoundByTheListingAndUnansweredQuitIsMadeGood) {
  static netloom::TSSLOpenSSLUnit openssl;
  ASSERT_TRUE(openssl.Loaded());
  TScriptMailbox box;
  box.Messages = {PlainMessage("one", "1\r\n"), PlainMessage("two", "2\r\n")};
  box.StatLine = "+OK 2147483647 0\r\n";
  box.AnswerQuit = false;
  std::vector<std::string> commands;
  const Lines memo = RunScripted(box, commands, 2);
  std::vector<std::string> retrs, second;
  for (const std::string& command : commands) {
    if (command.find(" RETR ") != std::string::npos) retrs.push_back(command);
    if (command.starts_with("1 ") && !command.starts_with("1 PASS"))
      second.push_back(command.substr(2));
  }
  EXPECT_EQ(retrs, (Lines{"0 RETR 1", "0 RETR 2"}));
  EXPECT_EQ(second, (Lines{"CAPA", "USER alice", "LIST", "UIDL", "DELE 1", "DELE 2", "QUIT"}));
  EXPECT_EQ(memo.size(), 16u);
}

// A server that stalls in the middle of a message holds the run in a wait: an abort (the window's
// stop, a second on) ends that wait within a fraction of a second. The message in hand stays on
// the server; the one before it is kept and recorded, so the next run deletes it without fetching
// it again; the memo says the run was stopped.
TEST(ReceiveRunScripted, AnAbortEndsAStalledWaitAtOnceAndLosesNothing) {
  static netloom::TSSLOpenSSLUnit openssl;
  ASSERT_TRUE(openssl.Loaded());
  TScriptMailbox box;
  box.Messages = {PlainMessage("kept", "1\r\n"), PlainMessage("stalled", "2\r\n"),
                  PlainMessage("later", "3\r\n")};
  box.Stalled = {box.Messages[1]};
  std::vector<std::string> commands;
  // The scripted server's TLS goodbye may meet the connection the client gave up.
  std::signal(SIGPIPE, SIG_IGN);
  ClearStopRequest();
  const auto start = std::chrono::steady_clock::now();
  std::thread stopper([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    RequestAbort();
  });
  const Lines memo = RunScripted(box, commands, 1);
  const auto took = std::chrono::steady_clock::now() - start;
  stopper.join();
  ClearStopRequest();
  // The client's time-out is 5 s; the abort came after 0.5 s.
  EXPECT_LT(took, std::chrono::milliseconds(1500));
  EXPECT_NE(std::find(memo.begin(), memo.end(), "kept"), memo.end());
  EXPECT_EQ(std::find(memo.begin(), memo.end(), "stalled"), memo.end());
  EXPECT_NE(
      std::find(memo.begin(), memo.end(), "the run was stopped; the rest is left on the server"),
      memo.end())
      << testing::PrintToString(memo);
  // Nothing was deleted: QUIT never went over the broken connection.
  EXPECT_EQ(box.Messages.size(), 3u);
}

// Unique ids are trusted only when each is valid and distinct (RFC 1939 section 7): with one id
// given to two messages, the first message's record would name the other after the new login,
// which would then be deleted unseen. The run treats the server as one without UIDL, says so,
// and each message is fetched and deleted once.
TEST(ReceiveRunScripted, ARepeatedUniqueIdIsNotTrusted) {
  static netloom::TSSLOpenSSLUnit openssl;
  ASSERT_TRUE(openssl.Loaded());
  TScriptMailbox box;
  for (int i = 1; i <= 150; ++i) {
    box.Messages.push_back(PlainMessage("message " + std::to_string(i), "text\r\n"));
    box.Uids.push_back(i == 120 ? "uid1" : "uid" + std::to_string(i));
  }
  std::vector<std::string> commands;
  const Lines memo = RunScripted(box, commands, 2);
  EXPECT_NE(std::find(memo.begin(), memo.end(),
                      "the server gives no unique ids (UIDL): a run that is cut off may save a "
                      "message again"),
            memo.end());
  for (int i = 1; i <= 150; ++i) {
    const std::string subject = "message " + std::to_string(i);
    EXPECT_EQ(std::count(memo.begin(), memo.end(), subject), 1) << subject;
  }
  EXPECT_TRUE(box.Messages.empty());
}

// Without unique ids the run numbers the messages after a new login by their old order among
// those left: a message kept on the server before the hundredth shifts every later number by
// one, and each message is still fetched once and deleted, while the kept one stays.
TEST(ReceiveRunScripted, WithoutUniqueIdsTheNumbersAfterANewLoginCountKeptMessages) {
  static netloom::TSSLOpenSSLUnit openssl;
  ASSERT_TRUE(openssl.Loaded());
  TScriptMailbox box;
  for (int i = 1; i <= 150; ++i)
    box.Messages.push_back(PlainMessage("message " + std::to_string(i), "text\r\n"));
  box.Uidl = false;
  box.Refused = {box.Messages[1]};
  const std::string kept = box.Messages[1];
  std::vector<std::string> commands;
  const Lines memo = RunScripted(box, commands, 2);
  for (int i = 1; i <= 150; ++i) {
    const std::string subject = "message " + std::to_string(i);
    EXPECT_EQ(std::count(memo.begin(), memo.end(), subject), i == 2 ? 0 : 1) << subject;
  }
  EXPECT_EQ(box.Messages, (Lines{kept}));
  EXPECT_NE(std::find(commands.begin(), commands.end(), "1 RETR 2"), commands.end())
      << "message 101 is number 2 after the new login";
}

} // namespace
} // namespace tovrel
