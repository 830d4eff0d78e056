// The receive run against every common POP3 server: Dovecot, GNU pop3d, Courier and Cyrus, each
// started on loopback with implicit TLS, drain the same mixed mailbox: real mail from public test
// suites, a message with 8-bit header bytes, one whose lines end in a lone CR, and enough small
// ones for a new login after the hundredth message.
//
// Servers change what they store and serve (status headers, X-UIDL, 8-bit bytes turned into X,
// stand-in notices for clients without UTF8), so what the receiver shows and saves is checked
// against the bytes each server actually serves, read beforehand by an independent client: the
// run must show, save and keep exactly what handling those bytes from disk gives, and leave the
// mailbox empty.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "apps/tovrel/mail_folder.h"
#include "apps/tovrel/receive_run.h"
#include "apps/tovrel/received_message.h"
#include "net/base/text_util.h"
#include "net/mime/mime_mess.h"
#include "net/socket/openssl/ssl_openssl.h"
#include "tests/apps/tovrel/received_files.h"
#include "tests/support/dovecot_peer.h"
#include "tests/support/pop3_peer.h"
#include "ui/lines.h"

namespace tovrel {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using tovrel_test::FilesIn;
using tovrel_test::MaildirMessages;
using tovrel_test::ReadFile;

const std::string kEightBitSubject = "Grüße aus Köln";
const std::string kLoneCRSender = "Carol <carol@example.test>";

// Whether the message's header holds a line that is neither a field nor the continuation of one:
// Cyrus refuses such a message at delivery ("Message contains invalid header").
bool HasInvalidHeaderLine(const std::string& Message) {
  size_t start = 0;
  while (start < Message.size()) {
    size_t end = Message.find('\n', start);
    if (end == std::string::npos) end = Message.size();
    std::string_view line(Message.data() + start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) return false;
    if (line.front() != ' ' && line.front() != '\t' && !netloom::IsHeaderFieldLine(line))
      return true;
    start = end + 1;
  }
  return false;
}

std::vector<std::string> MixedMailbox() {
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(NETLOOM_CORPUS_DIR))
    if (item.path().extension() == ".eml") names.push_back(item.path().filename().string());
  std::sort(names.begin(), names.end());
  std::vector<std::string> messages;
  for (const std::string& name : names)
    messages.push_back(ReadFile(fs::path(NETLOOM_CORPUS_DIR) / name));
  // RFC 6532: raw UTF-8 in the header, which a server without UTF8 mode (RFC 6856) must not
  // hand to a client as it is.
  messages.push_back("From: Dörte <doerte@example.test>\r\nSubject: " + kEightBitSubject +
                     "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
                     "Content-Transfer-Encoding: 8bit\r\n\r\nHerzliche Grüße\r\n");
  messages.push_back("From: " + kLoneCRSender + "\rSubject: old line ends\r\rfirst\rsecond\r\n");
  for (int i = static_cast<int>(messages.size()); i < 130; ++i)
    messages.push_back("From: Bob <bob@example.test>\r\nSubject: filler " + std::to_string(i) +
                       "\r\n\r\nshort text " + std::to_string(i) + "\r\n");
  return messages;
}

// The memo from the first message on, without the lines whose place depends on the session's
// course (the deletions, which go out at each logout, and the count after each login).
Lines MessageLines(const netloom::TStringList& Memo) {
  Lines kept;
  bool started = false;
  for (const std::string& line : Memo) {
    if (line == "get 1 message") started = true;
    if (!started || line == "logout" || line == "delete message") continue;
    if (!line.empty() && line.ends_with(" message") &&
        std::all_of(line.begin(), line.end() - 8, [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    kept.push_back(line);
  }
  return kept;
}

// What the receiver gives for these messages read from disk, in this order: the memo's lines
// and the files of the folder.
struct TExpected {
  Lines Memo;
  std::map<std::string, std::string> Files;
};

TExpected FromDisk(const std::vector<std::string>& Served, const fs::path& Folder) {
  TExpected expected;
  TMailFolder folder(Folder.string());
  if (!folder.Open()) {
    ADD_FAILURE() << folder.Error();
    return expected;
  }
  ui::TStringLines memo;
  for (size_t i = 0; i < Served.size(); ++i) {
    // As RETR hands them over: lines ended by LF or CR LF.
    netloom::TMimeMess message;
    size_t start = 0;
    for (size_t lf = Served[i].find('\n'); lf != std::string::npos;
         lf = Served[i].find('\n', start)) {
      std::string line = Served[i].substr(start, lf - start);
      if (line.ends_with('\r')) line.pop_back();
      message.Lines().Add(std::move(line));
      start = lf + 1;
    }
    TReceivedMessage received = ReceiveMessage(message, folder, {});
    memo.Add("get " + std::to_string(i + 1) + " message");
    memo.Add(received.From);
    memo.Add(received.Subject);
    memo.Add(received.Text);
    EXPECT_TRUE(received.Saved) << received.Error;
    for (const TStagedFile& file : received.Files) {
      std::string given;
      EXPECT_TRUE(folder.Install(file, given)) << folder.Error();
    }
  }
  expected.Memo = MessageLines(memo.List());
  expected.Files = FilesIn(Folder);
  return expected;
}

class ReceiveRunServers : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    static netloom::TSSLOpenSSLUnit openssl;
    ASSERT_TRUE(openssl.Loaded());
  }
  void SetUp() override {
    ASSERT_TRUE(Certs.Ok()) << Certs.Error();
    // The run keeps the system's trust store; the test CA is that store here.
    ::setenv("SSL_CERT_FILE", Certs.CAFile().c_str(), 1);
    char pattern[] = "/tmp/tovrel-servers-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    Root = pattern;
  }
  void TearDown() override { fs::remove_all(Root); }

  netloom_test::TTestCerts Certs;
  fs::path Root;
};

TEST_F(ReceiveRunServers, EveryServerIsDrainedAsItsOwnBytesRead) {
  for (const auto& peer : netloom_test::AllPop3Peers(Certs)) {
    SCOPED_TRACE(peer->Name());
    std::vector<std::string> mailbox = MixedMailbox();
    if (peer->Name() == "Cyrus") std::erase_if(mailbox, HasInvalidHeaderLine);
    // GNU pop3d takes a message's own X-UIDL field as its unique id: two corpus messages carry
    // the same one, which leaves the run without ids it can trust (the scripted suite covers
    // that case); the second of them stays out here.
    if (peer->Name() == "GNU pop3d") {
      std::set<std::string> seen;
      std::erase_if(mailbox, [&seen](const std::string& Message) {
        const size_t at = Message.find("\nX-UIDL: ");
        return at != std::string::npos &&
               !seen.insert(Message.substr(at, Message.find('\n', at + 1) - at)).second;
      });
    }
    ASSERT_TRUE(peer->Start()) << peer->Error();
    ASSERT_TRUE(peer->SetMailbox(mailbox)) << peer->Error() << peer->Log();
    std::string error;
    const std::vector<std::string> served =
        netloom_test::ServedMessages(*peer, Certs.CAFile(), &error);
    ASSERT_FALSE(served.empty()) << error;
    // An mbox is one text cut at its "From " lines: GNU pop3d joins a message that ends without
    // a line end, or has no header, with its neighbour. Every other store keeps each message.
    if (peer->Name() != "GNU pop3d") {
      ASSERT_EQ(served.size(), mailbox.size());
    }
    ASSERT_GT(served.size(), 100u); // more than one session
    const fs::path place = Root / peer->Name();
    const TExpected expected = FromDisk(served, place / "from-disk");

    ui::TStringLines memo;
    TReceiveRun run(memo, (place / "temp").string());
    run.SetTest(true);
    run.SetOnClientCreated([](netloom::TPOP3Send& Client) { Client.SetTimeout(20000); });
    run.GetEmail("localhost", peer->User(), peer->Password(), std::to_string(peer->TLSPort()));

    // Courier removes the messages just after it has answered QUIT.
    for (int i = 0; i < 100 && peer->MessageCount() != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(peer->MessageCount(), 0) << memo.Text() << peer->Log();
    EXPECT_EQ(memo.List()[memo.List().Count() - 1], "logout");
    const Lines shown = MessageLines(memo.List());
    EXPECT_EQ(shown, expected.Memo);
    auto files = FilesIn(place / "temp");
    files.erase("log.txt");
    EXPECT_EQ(files, expected.Files);
    std::vector<std::string> kept = MaildirMessages(place / "temp");
    std::vector<std::string> sorted = served;
    if (peer->Name() == "GNU pop3d") {
      // Its mbox's first message carries the mailbox's own X-IMAPbase field, which a QUIT
      // that deleted the messages before it moves into that message.
      for (auto* list : {&kept, &sorted})
        for (std::string& message : *list)
          if (const size_t at = message.find("\r\nX-IMAPbase: "); at != std::string::npos)
            message.erase(at, message.find("\r\n", at + 2) - at);
    }
    std::sort(kept.begin(), kept.end());
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(kept.size(), served.size());
    EXPECT_TRUE(kept == sorted) << "the Maildir copies differ from the served bytes";

    // The faults each server showed: the original of an 8-bit header, not a stand-in notice,
    // and a message of lone CRs read whole (Cyrus alone turns 8-bit header bytes into X and
    // removes lone CRs at delivery).
    if (peer->Name() != "Cyrus") {
      EXPECT_NE(std::find(shown.begin(), shown.end(), kEightBitSubject), shown.end());
      EXPECT_NE(std::find(shown.begin(), shown.end(), kLoneCRSender), shown.end());
    }
    peer->Stop();
  }
}

} // namespace
} // namespace tovrel
