// TPOP3Send against a real Dovecot on loopback: implicit TLS and STLS, APOP and USER/PASS, the
// mailbox commands end to end, and a large message compared byte for byte with its Maildir file.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/base/stream.h"
#include "net/pop3/pop3_send.h"
#include "net/socket/openssl/ssl_openssl.h"
#include "tests/support/dovecot_suite.h"

namespace netloom {
namespace {

using netloom_test::TDovecotPeer;
using Lines = std::vector<std::string>;

enum TRoad { kImplicitTLS, kSTLS, kPlain };

const char* RoadName(TRoad Road) {
  switch (Road) {
  case kImplicitTLS:
    return "implicit TLS";
  case kSTLS:
    return "STLS";
  case kPlain:
    return "plain";
  }
  return "?";
}

// Messages as Maildir files hold them, with CR LF line ends, so that a retrieved message equals
// its file byte for byte. RFC 1939 section 3: the server stuffs the lines that begin with ".".
const std::vector<std::string> kMessages = {
    "From: sender@example.test\r\nTo: alice@example.test\r\nSubject: one\r\n\r\n"
    "First body.\r\n.line starting with a dot\r\n",
    "Subject: two\r\n\r\nline\r\n..\r\n.\r\n\r\n\r\nlast line of two\r\n",
    "Subject: three\r\nX-Filler: 1234567890\r\n\r\nbody three\r\n",
};

std::string Joined(const TStringList& List) {
  std::string text;
  for (const std::string& line : List)
    text.append(line).append("\r\n");
  return text;
}

class POP3Dovecot : public netloom_test::TDovecotSuite {
protected:
  void SetUp() override {
    TDovecotSuite::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(Server()->SetMailbox("alice", kMessages)) << Server()->Error();
    ASSERT_TRUE(Server()->SetMailbox("bob", kMessages)) << Server()->Error();
  }

  // A client that trusts the test CA only and checks the server's name "localhost".
  static std::unique_ptr<TPOP3Send> Client(TRoad Road, const std::string& User = "alice",
                                           const std::string& Password = "secret",
                                           const TDovecotPeer* Peer = nullptr) {
    if (!Peer) Peer = Server().get();
    auto client = std::make_unique<TPOP3Send>();
    client->SetTargetHost("localhost");
    client->SetTargetPort(
        std::to_string(Road == kImplicitTLS ? Peer->TLSPort() : Peer->PlainPort()));
    client->SetUserName(User);
    client->SetPassword(Password);
    client->SetTimeout(20000);
    client->SetFullSSL(Road == kImplicitTLS);
    client->SetAutoTLS(Road == kSTLS);
    client->Sock().SSL().SetCertCAFile(Certs()->CAFile());
    client->Sock().SSL().SetVerifyCert(true);
    return client;
  }

  static int64_t TotalSize() {
    int64_t total = 0;
    for (const std::string& message : kMessages)
      total += static_cast<int64_t>(message.size());
    return total;
  }
};

TEST_F(POP3Dovecot, LoginByEveryRoadAndMethod) {
  struct Case {
    TRoad Road;
    TPOP3AuthType Type;
    std::string User;
    std::string Password;
    std::string LogMethod; // what Dovecot logs for the login
  };
  const Case cases[] = {
      {kImplicitTLS, POP3AuthLogin, "bob", "hunter2", "method=PLAIN"},
      {kImplicitTLS, POP3AuthAll, "alice", "secret", "method=APOP"},
      {kSTLS, POP3AuthAll, "alice", "secret", "method=APOP"},
      {kSTLS, POP3AuthLogin, "bob", "hunter2", "method=PLAIN"},
      {kPlain, POP3AuthAPOP, "alice", "secret", "method=APOP"},
      {kPlain, POP3AuthLogin, "bob", "hunter2", "method=PLAIN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(RoadName(c.Road)) + " " + c.LogMethod);
    const size_t logBefore = Server()->Log().size();
    auto client = Client(c.Road, c.User, c.Password);
    client->SetAuthType(c.Type);
    ASSERT_TRUE(client->Login()) << client->ResultString() << " / "
                                 << client->Sock().LastErrorDesc();
    EXPECT_EQ(client->ResultCode(), 1);
    // Dovecot's greeting carries the APOP time stamp.
    EXPECT_TRUE(client->TimeStamp().starts_with("<")) << client->TimeStamp();
    EXPECT_EQ(client->Sock().SSL().SSLEnabled(), c.Road != kPlain);
    EXPECT_TRUE(client->Stat());
    EXPECT_EQ(client->StatCount(), 3);
    EXPECT_EQ(client->StatSize(), TotalSize());
    EXPECT_TRUE(client->Logout());
    const std::string log = Server()->Log().substr(logBefore);
    EXPECT_NE(log.find("user=<" + c.User + ">, " + c.LogMethod), std::string::npos) << log;
  }
}

TEST_F(POP3Dovecot, RequireTLSLogsInUnderTLSOnEveryRoad) {
  for (TRoad road : {kImplicitTLS, kPlain}) {
    SCOPED_TRACE(RoadName(road));
    auto client = Client(road);
    client->SetRequireTLS(true); // on the plain road: STLS, though AutoTLS is off
    ASSERT_TRUE(client->Login()) << client->ResultString() << " / "
                                 << client->Sock().LastErrorDesc();
    EXPECT_TRUE(client->Sock().SSL().SSLEnabled());
    EXPECT_TRUE(client->Logout());
  }
}

// A message from anybody can hold a CR before a "." line of its own. Dovecot stuffs dots only
// after line ends and passes "\r." through; a client that took the lone CR for a line end would
// end the message there, read the server's own "+OK" replies out of the message, and delete a
// message it never fetched. Draining the mailbox must fetch every message whole before it is
// deleted, and nothing else.
TEST_F(POP3Dovecot, ALoneCRInAMessageNeverDesynchronisesTheSession) {
  const std::vector<std::string> mailbox = {
      "Subject: bait\r\n\r\nhello\r.\r\n+OK\r\n+OK\r\nSubject: forged\r\n\r\nforged body\r\n"
      "\r.\r\nend of bait\r\n",
      kMessages[1],
      kMessages[2],
  };
  ASSERT_TRUE(Server()->SetMailbox("alice", mailbox));
  auto client = Client(kImplicitTLS);
  ASSERT_TRUE(client->Login());
  ASSERT_TRUE(client->Stat());
  const int count = client->StatCount();
  ASSERT_EQ(count, 3);
  Lines fetched;
  for (int i = 1; i <= count; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(client->Retr(i)) << client->ResultString();
    fetched.push_back(Joined(client->FullResult()));
    ASSERT_TRUE(client->Dele(i)) << client->ResultString();
  }
  EXPECT_TRUE(client->Logout());
  EXPECT_EQ(fetched, mailbox);
  EXPECT_TRUE(Server()->MailboxFiles("alice").empty());
}

TEST_F(POP3Dovecot, STLSIsListedBeforeAndNotAfterTheUpgrade) {
  auto client = Client(kSTLS);
  ASSERT_TRUE(client->Login());
  // The capability list is the one asked for again under TLS (RFC 2595 section 4).
  EXPECT_EQ(client->FindCap("STLS"), "");
  EXPECT_EQ(client->FindCap("uidl"), "UIDL");
  EXPECT_TRUE(client->Capability());
  EXPECT_EQ(client->FindCap("STLS"), "");
  client->Logout();
}

TEST_F(POP3Dovecot, WrongPasswordFails) {
  struct Case {
    TRoad Road;
    TPOP3AuthType Type;
    std::string LastReply; // how ResultString begins
  };
  const Case cases[] = {
      // APOP is refused, then USER/PASS on a new connection is refused as well.
      {kPlain, POP3AuthAll, "-ERR"},
      {kSTLS, POP3AuthAll, "-ERR"},
      {kImplicitTLS, POP3AuthLogin, "-ERR"},
      // APOP only: the new connection is opened and greeted, then Login gives up; its last
      // reply is that greeting.
      {kPlain, POP3AuthAPOP, "+OK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(RoadName(c.Road)) + " " + std::to_string(c.Type));
    const size_t logBefore = Server()->Log().size();
    auto client = Client(c.Road, "alice", "wrong");
    client->SetAuthType(c.Type);
    EXPECT_FALSE(client->Login());
    EXPECT_TRUE(client->ResultString().starts_with(c.LastReply)) << client->ResultString();
    EXPECT_EQ(Server()->Log().find("Login: user=<alice>", logBefore), std::string::npos);
  }
}

TEST_F(POP3Dovecot, MailboxCommandsEndToEnd) {
  auto client = Client(kImplicitTLS);
  ASSERT_TRUE(client->Login());

  EXPECT_TRUE(client->Stat());
  EXPECT_EQ(client->StatCount(), 3);
  EXPECT_EQ(client->StatSize(), TotalSize());
  EXPECT_TRUE(client->List(0));
  EXPECT_EQ(client->ListSize(), TotalSize());
  EXPECT_EQ(client->FullResult().Items(), (Lines{"1 " + std::to_string(kMessages[0].size()),
                                                 "2 " + std::to_string(kMessages[1].size()),
                                                 "3 " + std::to_string(kMessages[2].size())}));
  EXPECT_TRUE(client->List(2));
  EXPECT_EQ(client->ListSize(), static_cast<int32_t>(kMessages[1].size()));

  EXPECT_TRUE(client->Uidl(0));
  const Lines uids = client->FullResult().Items();
  ASSERT_EQ(uids.size(), 3u);
  EXPECT_TRUE(uids[1].starts_with("2 "));
  EXPECT_TRUE(client->Uidl(2));
  EXPECT_EQ(client->FullResult().Items(), Lines{uids[1]});

  EXPECT_TRUE(client->Top(1, 1));
  EXPECT_EQ(client->FullResult().Items(),
            (Lines{"From: sender@example.test", "To: alice@example.test", "Subject: one", "",
                   "First body."}));
  EXPECT_TRUE(client->Retr(2));
  EXPECT_EQ(Joined(client->FullResult()), kMessages[1]);
  TMemoryStream stream;
  EXPECT_TRUE(client->RetrStream(1, stream));
  EXPECT_EQ(stream.DataString(), kMessages[0]);
  EXPECT_TRUE(client->FullResult().Empty());
  EXPECT_FALSE(client->Retr(4));
  EXPECT_TRUE(client->ResultString().starts_with("-ERR"));
  EXPECT_TRUE(client->NoOp());

  // DELE marks, RSET unmarks; QUIT commits.
  EXPECT_TRUE(client->Dele(1));
  EXPECT_TRUE(client->Stat());
  EXPECT_EQ(client->StatCount(), 2);
  EXPECT_FALSE(client->Retr(1));
  EXPECT_TRUE(client->Reset());
  EXPECT_TRUE(client->Stat());
  EXPECT_EQ(client->StatCount(), 3);
  EXPECT_TRUE(client->Dele(1));
  EXPECT_EQ(Server()->MailboxFiles("alice").size(), 3u);
  EXPECT_TRUE(client->Logout());
  EXPECT_EQ(Server()->MailboxFiles("alice"), Lines(kMessages.begin() + 1, kMessages.end()));

  ASSERT_TRUE(client->Login());
  EXPECT_TRUE(client->Stat());
  EXPECT_EQ(client->StatCount(), 2);
  EXPECT_TRUE(client->Retr(1));
  EXPECT_EQ(Joined(client->FullResult()), kMessages[1]);
  EXPECT_TRUE(client->Logout());
}

TEST_F(POP3Dovecot, DeletionsWithoutQuitAreForgotten) {
  {
    auto client = Client(kPlain);
    ASSERT_TRUE(client->Login());
    EXPECT_TRUE(client->Dele(1));
    EXPECT_TRUE(client->Dele(3));
    // The client goes away without QUIT.
  }
  auto client = Client(kPlain);
  ASSERT_TRUE(client->Login());
  EXPECT_TRUE(client->Stat());
  EXPECT_EQ(client->StatCount(), 3);
  EXPECT_TRUE(client->Logout());
  EXPECT_EQ(Server()->MailboxFiles("alice"), kMessages);
}

// About 5 MiB of lines of every awkward kind: ".", "..", ".x", empty, long, a blank at the end.
std::string LargeMessage() {
  std::string text = "Subject: large\r\nMessage-ID: <large@example.test>\r\n\r\n";
  const std::string pieces[] = {".", "..", "...", ".x", "", " .", "x.", ".\t", "end.", " "};
  uint32_t state = 1939;
  for (int line = 0; text.size() < (size_t{5} << 20); ++line) {
    state = state * 1103515245u + 12345u;
    std::string body = pieces[line % 10];
    if (line % 3 == 0) {
      // RFC 5322 section 2.1.1: at most 998 characters per line
      const size_t length = (state >> 8) % 998;
      for (size_t i = body.size(); i < length; ++i)
        body += static_cast<char>('!' + (i * 7 + state) % 94);
    }
    text.append(body).append("\r\n");
  }
  return text;
}

TEST_F(POP3Dovecot, FiveMiBMessageWithDotLinesArrivesByteExact) {
  const std::string large = LargeMessage();
  ASSERT_TRUE(Server()->SetMailbox("alice", {kMessages[0], large}));
  auto client = Client(kSTLS);
  ASSERT_TRUE(client->Login());
  TMemoryStream stream;
  EXPECT_TRUE(client->RetrStream(2, stream));
  EXPECT_EQ(client->Sock().LastError(), 0);
  const Lines files = Server()->MailboxFiles("alice");
  ASSERT_EQ(files.size(), 2u);
  ASSERT_EQ(files[1], large);
  EXPECT_TRUE(stream.DataString() == files[1])
      << "retrieved " << stream.DataString().size() << " bytes, file " << files[1].size();
  EXPECT_TRUE(client->Retr(2));
  EXPECT_TRUE(Joined(client->FullResult()) == files[1]);
  EXPECT_TRUE(client->List(2));
  EXPECT_EQ(client->ListSize(), static_cast<int32_t>(large.size()));
  EXPECT_TRUE(client->Logout());
}

// A server that speaks only TLS 1.3 closes on a TLS 1.2 ClientHello: the handshake fails.
TEST_F(POP3Dovecot, ClientPinnedToTLS12FailsAgainstTLS13OnlyServer) {
  TDovecotPeer tls13(*Certs(), "TLSv1.3");
  ASSERT_TRUE(tls13.Start()) << tls13.Error();
  ASSERT_TRUE(tls13.SetMailbox("alice", kMessages));
  for (TRoad road : {kImplicitTLS, kSTLS}) {
    SCOPED_TRACE(RoadName(road));
    auto pinned = Client(road, "alice", "secret", &tls13);
    pinned->Sock().SSL().SetSSLType(LT_TLSv1_2);
    EXPECT_FALSE(pinned->Login());
    EXPECT_EQ(pinned->Sock().LastError(), -2) << pinned->Sock().LastErrorDesc();
    // The same client without the pin gets in: the failure was the version.
    auto open = Client(road, "alice", "secret", &tls13);
    EXPECT_TRUE(open->Login()) << open->Sock().LastErrorDesc();
    EXPECT_EQ(open->Sock().SSL().GetSSLVersion(), "TLSv1.3");
    open->Logout();
  }
}

} // namespace
} // namespace netloom
