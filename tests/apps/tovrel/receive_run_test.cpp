// The mail receiver's receive run over a plain line list, against a real Dovecot with implicit
// TLS (the test CA trusted through SSL_CERT_FILE, so that the run verifies the server as it does
// in use), and against scripted TLS servers where a misbehaving server is the point.
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <openssl/evp.h>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <vector>

#include <gtest/gtest.h>

#include "apps/tovrel/receive_run.h"
#include "net/base/text_util.h"
#include "net/codec/transfer_codec.h"
#include "net/socket/openssl/ssl_openssl.h"
#include "tests/support/dovecot_suite.h"
#include "tests/support/script_server.h"
#include "tests/support/test_data.h"
#include "tests/support/tls_peer.h"

namespace tovrel {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

std::string ReadFile(const fs::path& Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The files of a folder, name -> content.
std::map<std::string, std::string> FilesIn(const fs::path& Folder) {
  std::map<std::string, std::string> files;
  for (const auto& item : fs::directory_iterator(Folder))
    files[item.path().filename().string()] = ReadFile(item.path());
  return files;
}

std::string Sha256(const std::string& Data) {
  unsigned char digest[32];
  unsigned int length = 0;
  EVP_Digest(Data.data(), Data.size(), digest, &length, EVP_sha256(), nullptr);
  return std::to_string(Data.size()) + " " +
         netloom_test::ToHex(std::string(reinterpret_cast<char*>(digest), length));
}

// Bytes that are not text: every byte value, so that any conversion would show.
std::string BinaryBytes(size_t Size) {
  std::string bytes(Size, '\0');
  for (size_t i = 0; i < Size; ++i)
    bytes[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
  return bytes;
}

// A multipart/mixed message with a text part and one part per attachment, given as its
// Content-Disposition parameters (filename="report.pdf", filename*=UTF-8''...) and bytes.
std::string MessageWith(const std::string& Subject, const std::string& Text,
                        const std::vector<std::pair<std::string, std::string>>& Attachments) {
  std::string m =
      "From: Sender <sender@example.test>\r\nTo: alice@example.test\r\nSubject: " + Subject +
      "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
      "--b1\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n" +
      Text + "\r\n";
  for (const auto& [disposition, bytes] : Attachments) {
    m += "--b1\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n"
         "Content-Disposition: attachment; " +
         disposition + "\r\n\r\n";
    const std::string encoded = netloom::EncodeBase64(bytes);
    for (size_t i = 0; i < encoded.size(); i += 76)
      m += encoded.substr(i, 76) + "\r\n";
  }
  return m + "--b1--\r\n";
}

std::string PlainMessage(const std::string& Subject, const std::string& Body) {
  return "From: Sender <sender@example.test>\r\nTo: alice@example.test\r\nSubject: " + Subject +
         "\r\n\r\n" + Body;
}

class ReceiveRun : public netloom_test::TDovecotSuite {
protected:
  static void SetUpTestSuite() {
    TDovecotSuite::SetUpTestSuite();
    // The run keeps the system's trust store; the test CA is that store here.
    if (Certs()) ::setenv("SSL_CERT_FILE", Certs()->CAFile().c_str(), 1);
  }
  void SetUp() override {
    TDovecotSuite::SetUp();
    if (HasFatalFailure()) return;
    char pattern[] = "/tmp/tovrel-run-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    Root = pattern;
    Folder = Root / "temp";
  }
  void TearDown() override { fs::remove_all(Root); }

  void Fill(const std::vector<std::string>& Messages) {
    ASSERT_TRUE(Server()->SetMailbox("alice", Messages)) << Server()->Error();
  }
  std::string Port() const { return std::to_string(Server()->TLSPort()); }

  // One run as the window starts it (status lines on); returns the memo's lines.
  Lines Run(const std::string& Password = "secret",
            std::function<void(netloom::TPOP3Send&)> Adjust = {}) {
    TReceiveRun run(Memo, Folder.string());
    run.SetTest(true);
    run.SetOnClientCreated([Adjust](netloom::TPOP3Send& Client) {
      Client.SetTimeout(20000);
      if (Adjust) Adjust(Client);
    });
    run.GetEmail("localhost", "alice", Password, Port());
    const netloom::TStringList& list = Memo.List();
    return Lines(list.begin(), list.end());
  }

  ui::TStringLines Memo;
  fs::path Root;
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
                         "second line", "", "delete message", "get 2 message",
                         "Sender <sender@example.test>", "日本 report", "see the report", "",
                         "delete message", "logout"}));
  EXPECT_EQ(FilesIn(Folder),
            (std::map<std::string, std::string>{{"report.pdf", pdf}, {"log.txt", Memo.Text()}}));
  EXPECT_TRUE(Server()->MailboxFiles("alice").empty());
  // The password is nowhere.
  EXPECT_EQ(Memo.Text().find("secret"), std::string::npos);
}

TEST_F(ReceiveRun, WrongPasswordShowsOnlyTheLoginLine) {
  Fill({PlainMessage("kept", "body\r\n")});
  const Lines memo = Run("wrong password");
  EXPECT_EQ(memo, (Lines{"Try to login localhost alice " + Port()}));
  EXPECT_EQ(ReadFile(Folder / "log.txt"), Memo.Text());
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
  EXPECT_EQ(list[list.Count() - 2], "delete message");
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
  Fill({message});
  Memo.Clear();
  Run();

  std::string shortened = kanji.substr(0, 234) + ".pdf"; // 78 whole kanji and the extension
  const std::map<std::string, std::string> once = {{"same.txt", "A"},
                                                   {"same (2).txt", "B"},
                                                   {"log (2).txt", "not the log"},
                                                   {"x", "up"},
                                                   {"attachment", "dots"},
                                                   {"attachment (2)", "empty"},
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
  for (const auto& [name, content] : files)
    EXPECT_FALSE(name.starts_with(".")) << name;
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
    if (item.starts_with("leaf ") && item.ends_with(" content") && fields[3] != "(absent)" &&
        namedLeaf.count(fields[0] + " " + item.substr(0, item.size() - 8)))
      expected.insert(fields[3]);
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
