// TPOP3Send against a scripted loopback server: canned replies go out, the command lines the
// client sent are recorded, and both are checked. The STLS cases finish the handshake with
// libssl inside the script.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/base/stream.h"
#include "net/pop3/pop3_send.h"
#include "net/socket/openssl/ssl_openssl.h"
#include "tests/support/script_server.h"
#include "tests/support/tls_peer.h"

namespace netloom {
namespace {

using netloom_test::TScriptConnection;
using netloom_test::TScriptServer;
using Lines = std::vector<std::string>;

// As a program does at its start: TLS through the OpenSSL plug-in for every socket.
const TSSLOpenSSLUnit kOpenSSL;

// One connection's part of a dialogue: Replies[0] is the greeting, then one reply per command
// line received, in order. Once the replies run out the server says nothing more and waits for
// the client to close. With Pieces every reply goes out in small packets of random size.
struct TCanned {
  std::vector<std::string> Replies;
  bool Pieces = false;
};

// Plays the dialogues, one per accepted connection (the last one again for any further).
std::unique_ptr<TScriptServer> Serve(std::vector<TCanned> Dialogues) {
  return std::make_unique<TScriptServer>([Dialogues](TScriptConnection& c) {
    const TCanned& d = Dialogues[std::min<size_t>(c.Index(), Dialogues.size() - 1)];
    auto send = [&](const std::string& bytes) {
      return d.Pieces ? c.SendPieces(bytes, 1939, 7, 1) : c.Send(bytes);
    };
    if (d.Replies.empty() || !send(d.Replies[0])) return;
    std::string line;
    for (size_t i = 1; i < d.Replies.size(); ++i) {
      if (!c.ReadLine(line) || !send(d.Replies[i])) return;
    }
    // Silent from here: record whatever else comes, until the client closes.
    while (c.ReadLine(line, 10000)) {
    }
  });
}

std::unique_ptr<TPOP3Send> ClientFor(const TScriptServer& Server) {
  auto client = std::make_unique<TPOP3Send>();
  client->SetTargetPort(Server.PortText());
  client->SetUserName("user");
  client->SetPassword("pass");
  // Generous: only a broken client waits this long.
  client->SetTimeout(5000);
  return client;
}

// A greeting without a time stamp, no CAPA, then USER/PASS accepted.
const std::vector<std::string> kPlainLogin = {"+OK ready\r\n", "-ERR unknown command\r\n",
                                              "+OK\r\n", "+OK logged in\r\n"};
const Lines kPlainLoginLines = {"CAPA", "USER user", "PASS pass"};

std::vector<std::string> AfterLogin(std::vector<std::string> Replies) {
  std::vector<std::string> all = kPlainLogin;
  all.insert(all.end(), Replies.begin(), Replies.end());
  return all;
}

Lines LinesAfterLogin(Lines Commands) {
  Lines all = kPlainLoginLines;
  all.insert(all.end(), Commands.begin(), Commands.end());
  return all;
}

// --- greeting and login ------------------------------------------------------------------------

TEST(POP3SendLogin, NegativeOrGarbageGreetingFailsBeforeAnyCommand) {
  for (const std::string greeting :
       {"-ERR busy, try later", "* OK IMAP ready", "+ok lower case", "220 smtp.example ESMTP"}) {
    SCOPED_TRACE(greeting);
    auto server = Serve({{{greeting + "\r\n"}}});
    auto client = ClientFor(*server);
    EXPECT_FALSE(client->Login());
    EXPECT_EQ(client->ResultCode(), 0);
    EXPECT_EQ(client->ResultString(), greeting);
    EXPECT_TRUE(client->FullResult().Empty());
    EXPECT_EQ(client->Sock().LastError(), 0);
    client.reset(); // closes the connection, ending the script
    server->WaitIdle();
    EXPECT_EQ(server->Lines(), Lines{});
  }
}

TEST(POP3SendLogin, ConnectionRefusedLeavesSocketError) {
  int port;
  {
    TScriptServer gone([](TScriptConnection&) {});
    port = gone.Port();
  }
  TPOP3Send client;
  client.SetTargetPort(std::to_string(port));
  EXPECT_FALSE(client.Login());
  EXPECT_EQ(client.Sock().LastError(), 111);
  EXPECT_EQ(client.ResultCode(), 0);
}

// RFC 1939 section 7: the time stamp is taken from the greeting's "<...>", and the APOP digest
// is MD5(time stamp + secret) in lower-case hex. The first row is the RFC's own example; the
// other digests come from Python's hashlib.
TEST(POP3SendLogin, TimeStampFromGreetingDecidesBetweenAPOPAndUserPass) {
  struct Case {
    std::string Greeting;
    std::string TimeStamp;
    std::string Password;
    Lines Sent;
  };
  const Case cases[] = {
      {"+OK POP3 server ready <1896.697170952@dbc.mtview.ca.us>",
       "<1896.697170952@dbc.mtview.ca.us>",
       "tanstaaf",
       {"CAPA", "APOP user c4c9334bac560ecc979e58001b3e22fb"}},
      {"+OK ready <4711.1234567> more text",
       "<4711.1234567>",
       "pass",
       {"CAPA", "APOP user eecfc566f48b8ecde29660bd95f21c1b"}},
      // Blanks inside the brackets are trimmed away.
      {"+OK ready < 4711@host >",
       "<4711@host>",
       "pass",
       {"CAPA", "APOP user ec57f30e0a88035980eca6c07928c5dc"}},
      // "<" without ">": the text after "<" is all of it, unchanged by trimming: no stamp.
      {"+OK ready <4711.1234567", "", "pass", {"CAPA", "USER user", "PASS pass"}},
      {"+OK ready, no stamp here", "", "pass", {"CAPA", "USER user", "PASS pass"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Greeting);
    auto server = Serve({{{c.Greeting + "\r\n", "-ERR\r\n", "+OK\r\n", "+OK\r\n"}}});
    auto client = ClientFor(*server);
    client->SetPassword(c.Password);
    EXPECT_TRUE(client->Login());
    EXPECT_EQ(client->TimeStamp(), c.TimeStamp);
    client.reset();
    server->WaitIdle();
    EXPECT_EQ(server->Lines(), c.Sent);
  }
}

TEST(POP3SendLogin, RefusedAPOPRetriesUserPassOnASecondConnection) {
  const std::string stamp = "+OK ready <1.2@host>\r\n";
  auto server = Serve({{{stamp, "+OK\r\nUSER\r\n.\r\n", "-ERR [AUTH] failed\r\n"}},
                       {{"+OK again <3.4@host>\r\n", "+OK\r\n", "+OK logged in\r\n"}}});
  auto client = ClientFor(*server);
  EXPECT_TRUE(client->Login());
  EXPECT_EQ(client->ResultString(), "+OK logged in");
  client.reset();
  ASSERT_TRUE(server->WaitIdle(2));
  EXPECT_EQ(server->Accepted(), 2);
  // The new connection goes straight to USER/PASS: no CAPA, no second APOP.
  EXPECT_EQ(server->Lines(), (Lines{"CAPA", "APOP user 1257af7c07e56702e6295f252de4f539",
                                    "USER user", "PASS pass"}));
}

TEST(POP3SendLogin, AuthTypeRestrictsTheMethods) {
  struct Case {
    TPOP3AuthType Type;
    std::string Greeting;
    bool LoggedIn;
    Lines Sent;
    int Connections;
  };
  const Case cases[] = {
      // No time stamp: APOP-only gives up after CAPA without sending any login command.
      {POP3AuthAPOP, "+OK ready", false, {"CAPA"}, 1},
      // A time stamp, but USER/PASS only: no APOP.
      {POP3AuthLogin, "+OK ready <1.2@host>", true, {"CAPA", "USER user", "PASS pass"}, 1},
      // APOP-only and APOP refused: the second connection is opened, but nothing is sent on it.
      {POP3AuthAPOP, "+OK ready <1.2@host>", false, {"CAPA", "APOP"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Greeting + " / " + std::to_string(c.Type));
    auto server = Serve({{{c.Greeting + "\r\n", "-ERR\r\n",
                           c.Type == POP3AuthLogin ? "+OK\r\n" : "-ERR no\r\n", "+OK\r\n"}},
                         {{"+OK second\r\n"}}});
    auto client = ClientFor(*server);
    client->SetAuthType(c.Type);
    EXPECT_EQ(client->Login(), c.LoggedIn);
    // Also after the greeting of the second connection was "+OK": a failed login leaves 0.
    EXPECT_EQ(client->ResultCode(), c.LoggedIn ? 1 : 0);
    client.reset();
    ASSERT_TRUE(server->WaitIdle(c.Connections));
    EXPECT_EQ(server->Accepted(), c.Connections);
    Lines lines = server->Lines();
    // Only the verb of an APOP line is compared here; its digest is checked above.
    for (std::string& line : lines)
      if (line.starts_with("APOP ")) line = "APOP";
    EXPECT_EQ(lines, c.Sent);
  }
}

// Login in two halves: Open names nobody (the maildrop stays unlocked), Authenticate logs in on
// the connection Open made; without one it sends nothing.
TEST(POP3SendLogin, OpenSendsNoCredentialsAndAuthenticateFinishesTheLogin) {
  auto server = Serve({{kPlainLogin}});
  auto client = ClientFor(*server);
  EXPECT_FALSE(client->Authenticate());
  EXPECT_EQ(client->ResultCode(), 0);
  ASSERT_TRUE(client->Open());
  EXPECT_EQ(server->Lines(), (Lines{"CAPA"})); // answered, so read by the server
  EXPECT_TRUE(client->Authenticate());
  EXPECT_EQ(client->ResultString(), "+OK logged in");
  client.reset();
  server->WaitIdle();
  EXPECT_EQ(server->Lines(), kPlainLoginLines);
  EXPECT_EQ(server->Accepted(), 1);
}

TEST(POP3SendLogin, RefusedUserSendsNoPassword) {
  auto server = Serve({{{"+OK ready\r\n", "-ERR\r\n", "-ERR no such user\r\n", "+OK\r\n"}}});
  auto client = ClientFor(*server);
  EXPECT_FALSE(client->Login());
  EXPECT_EQ(client->ResultString(), "-ERR no such user");
  client.reset();
  server->WaitIdle();
  EXPECT_EQ(server->Lines(), (Lines{"CAPA", "USER user"}));
}

TEST(POP3SendLogin, AutoTLSSendsSTLSOnlyWhenTheServerListsIt) {
  auto server = Serve({{{"+OK ready\r\n", "+OK\r\nUSER\r\nTOP\r\n.\r\n", "+OK\r\n", "+OK\r\n"}}});
  auto client = ClientFor(*server);
  client->SetAutoTLS(true);
  EXPECT_TRUE(client->Login());
  client.reset();
  server->WaitIdle();
  EXPECT_EQ(server->Lines(), kPlainLoginLines);
}

// RFC 6856: UTF8 goes out before the credentials, and only when CAPA lists it as a word of its
// own; a refusal leaves the login going.
TEST(POP3SendLogin, UTF8IsSentBeforeTheCredentialsWhenListed) {
  struct Case {
    std::string Capa;
    bool Auto;
    std::string Answer;
    Lines Sent;
    bool Mode;
  };
  const Lines withUTF8 = {"CAPA", "UTF8", "USER user", "PASS pass"};
  const Case cases[] = {
      {"+OK\r\nUSER\r\nUTF8\r\n.\r\n", true, "+OK UTF8 enabled\r\n", withUTF8, true},
      {"+OK\r\nutf8 USER\r\n.\r\n", true, "+OK\r\n", withUTF8, true},
      {"+OK\r\nUTF8\r\n.\r\n", true, "-ERR not now\r\n", withUTF8, false},
      {"+OK\r\nUTF8\r\n.\r\n", false, "", kPlainLoginLines, false},
      {"+OK\r\nUTF8X\r\n.\r\n", true, "", kPlainLoginLines, false},
      {"-ERR\r\n", true, "", kPlainLoginLines, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Capa + (c.Auto ? "" : " (off)"));
    std::vector<std::string> replies = {"+OK ready\r\n", c.Capa};
    if (!c.Answer.empty()) replies.push_back(c.Answer);
    replies.insert(replies.end(), {"+OK\r\n", "+OK logged in\r\n"});
    auto server = Serve({{replies}});
    auto client = ClientFor(*server);
    EXPECT_TRUE(client->AutoUTF8()); // on unless turned off
    client->SetAutoUTF8(c.Auto);
    EXPECT_TRUE(client->Login());
    EXPECT_EQ(client->UTF8Mode(), c.Mode);
    client.reset();
    server->WaitIdle();
    EXPECT_EQ(server->Lines(), c.Sent);
  }
}

TEST(POP3SendLogin, RefusedSTLSStopsTheLogin) {
  auto server = Serve({{{"+OK ready\r\n", "+OK\r\nstls\r\nUSER\r\n.\r\n", "-ERR not now\r\n",
                         "+OK\r\n", "+OK\r\n"}}});
  auto client = ClientFor(*server);
  client->SetAutoTLS(true);
  EXPECT_FALSE(client->Login());
  EXPECT_EQ(client->ResultString(), "-ERR not now");
  client.reset();
  server->WaitIdle();
  EXPECT_EQ(server->Lines(), (Lines{"CAPA", "STLS"}));
}

// --- STLS with a real handshake ---------------------------------------------------------------

// One connection of an STLS dialogue: plain replies (greeting first) up to and including the
// "+OK" to STLS, then the handshake, then the replies under TLS. Commands read under TLS are
// kept apart from the plain ones.
struct TSTLSDialogue {
  std::vector<std::string> Plain;
  std::vector<std::string> Secured; // empty: no handshake at all
};

class TSTLSServer {
public:
  explicit TSTLSServer(std::vector<TSTLSDialogue> Dialogues)
      : FServer([this, Dialogues](TScriptConnection& c) {
          const TSTLSDialogue& d = Dialogues[std::min<size_t>(c.Index(), Dialogues.size() - 1)];
          std::string line;
          if (!c.Send(d.Plain[0])) return;
          for (size_t i = 1; i < d.Plain.size(); ++i)
            if (!c.ReadLine(line) || !c.Send(d.Plain[i])) return;
          if (d.Secured.empty()) {
            while (c.ReadLine(line, 10000)) {
            }
            return;
          }
          netloom_test::TScriptTLS tls(c.Fd());
          if (!tls.Accept()) return;
          for (const std::string& reply : d.Secured) {
            if (!tls.ReadLine(line)) return;
            Record(c.Index(), line);
            if (!tls.Send(reply)) return;
          }
          while (tls.ReadLine(line))
            Record(c.Index(), line);
        }) {}

  TScriptServer& Server() { return FServer; }
  // "n: command" for every command read under TLS on connection n.
  Lines Secured() {
    std::lock_guard<std::mutex> lock(FMutex);
    return FSecured;
  }

private:
  void Record(int Index, const std::string& Line) {
    std::lock_guard<std::mutex> lock(FMutex);
    FSecured.push_back(std::to_string(Index) + ": " + Line);
  }

  std::mutex FMutex;
  Lines FSecured;
  TScriptServer FServer; // last: its scripts use the members above
};

std::unique_ptr<TPOP3Send> TLSClientFor(TScriptServer& Server) {
  auto client = ClientFor(Server);
  client->SetTargetHost("localhost");
  client->SetAutoTLS(true);
  client->Sock().SSL().SetCertCAFile(netloom_test::TlsCertPath("ca.pem"));
  client->Sock().SSL().SetVerifyCert(true);
  return client;
}

const std::string kCapaWithSTLS = "+OK\r\nSTLS\r\nUSER\r\n.\r\n";
const std::string kCapaUnderTLS = "+OK\r\nUSER\r\nTOP\r\n.\r\n";

TEST(POP3SendSTLS, UpgradesAsksCAPAAgainAndLogsInUnderTLS) {
  ASSERT_FALSE(netloom_test::TlsCertDir().empty()) << netloom_test::TlsCertError();
  TSTLSServer tls({{{"+OK ready\r\n", kCapaWithSTLS, "+OK begin TLS\r\n"},
                    {kCapaUnderTLS, "+OK\r\n", "+OK logged in\r\n"}}});
  auto client = TLSClientFor(tls.Server());
  ASSERT_TRUE(client->Login()) << client->ResultString() << " / " << client->Sock().LastErrorDesc();
  EXPECT_TRUE(client->Sock().SSL().SSLEnabled());
  EXPECT_EQ(client->FindCap("STLS"), "");
  EXPECT_EQ(client->FindCap("TOP"), "TOP");
  EXPECT_EQ(client->Sock().SSL().SNIHost(), "localhost");
  client.reset();
  tls.Server().WaitIdle();
  EXPECT_EQ(tls.Server().Lines(), (Lines{"CAPA", "STLS"}));
  EXPECT_EQ(tls.Secured(), (Lines{"0: CAPA", "0: USER user", "0: PASS pass"}));
}

// RFC 2595 section 4 / RFC 3207 section 6: bytes that arrived in plain text together with the
// "+OK" to STLS were not protected by TLS and must not be taken as replies after the handshake.
TEST(POP3SendSTLS, PlainTextInjectedWithTheSTLSReplyIsNeverReadAsAReply) {
  ASSERT_FALSE(netloom_test::TlsCertDir().empty()) << netloom_test::TlsCertError();
  // Taken as a reply, the injected line would answer the second CAPA and shift every later
  // reply by one, and PASS would read "USER" from the capability list.
  TSTLSServer tls({{{"+OK ready\r\n", kCapaWithSTLS, "+OK\r\n-ERR injected\r\n"},
                    {kCapaUnderTLS, "+OK\r\n", "+OK logged in\r\n"}}});
  auto client = TLSClientFor(tls.Server());
  EXPECT_TRUE(client->Login()) << client->ResultString();
  EXPECT_EQ(client->ResultString(), "+OK logged in");
  EXPECT_EQ(client->FindCap("TOP"), "TOP");
  client.reset();
  tls.Server().WaitIdle();
  EXPECT_EQ(tls.Secured(), (Lines{"0: CAPA", "0: USER user", "0: PASS pass"}));
}

TEST(POP3SendSTLS, PlainTextInjectedBeforeAFailedHandshakeIsDropped) {
  // The "+OK" to STLS and an injected line arrive in one packet; then the server closes, so the
  // handshake fails.
  TScriptServer server([](TScriptConnection& c) {
    std::string line;
    c.Send("+OK ready\r\n");
    c.ReadLine(line);
    c.Send(kCapaWithSTLS);
    c.ReadLine(line);
    c.Send("+OK\r\n-ERR injected\r\n");
    c.Close();
  });
  auto client = ClientFor(server);
  client->SetAutoTLS(true);
  EXPECT_FALSE(client->Login());
  EXPECT_EQ(client->Sock().LastError(), -2);
  EXPECT_EQ(client->ResultString(), "+OK");
  EXPECT_EQ(client->ResultCode(), 0);
  EXPECT_TRUE(client->Sock().LineBuffer().empty());
  // Whatever the next read gives, it is not the injected line.
  EXPECT_FALSE(client->NoOp());
  EXPECT_NE(client->ResultString(), "-ERR injected");
  server.WaitIdle();
  EXPECT_EQ(server.Lines(), (Lines{"CAPA", "STLS"}));
}

// After a refused APOP over a connection upgraded by STLS, the new connection must be upgraded
// too before USER/PASS; when it cannot be, the login ends without sending them.
TEST(POP3SendSTLS, CredentialsNeverGoInClearOnTheSecondConnection) {
  ASSERT_FALSE(netloom_test::TlsCertDir().empty()) << netloom_test::TlsCertError();
  const TSTLSDialogue first = {{"+OK ready <1.2@host>\r\n", kCapaWithSTLS, "+OK\r\n"},
                               {kCapaUnderTLS, "-ERR [AUTH] APOP failed\r\n"}};
  struct Case {
    std::string Name;
    TSTLSDialogue Second;
    bool LoggedIn;
    Lines Plain;   // commands of both connections in clear
    Lines Secured; // commands under TLS
  };
  const Lines firstPlain = {"CAPA", "STLS"};
  const Case cases[] = {
      {"STLS no longer listed",
       {{"+OK again <3.4@host>\r\n", "+OK\r\nUSER\r\n.\r\n"}, {}},
       false,
       {"CAPA", "STLS", "CAPA"},
       {"0: CAPA", "0: APOP"}},
      {"CAPA refused",
       {{"+OK again <3.4@host>\r\n", "-ERR\r\n"}, {}},
       false,
       {"CAPA", "STLS", "CAPA"},
       {"0: CAPA", "0: APOP"}},
      {"STLS refused",
       {{"+OK again <3.4@host>\r\n", kCapaWithSTLS, "-ERR not now\r\n"}, {}},
       false,
       {"CAPA", "STLS", "CAPA", "STLS"},
       {"0: CAPA", "0: APOP"}},
      {"upgraded again",
       {{"+OK again <3.4@host>\r\n", kCapaWithSTLS, "+OK\r\n"},
        {kCapaUnderTLS, "+OK\r\n", "+OK logged in\r\n"}},
       true,
       {"CAPA", "STLS", "CAPA", "STLS"},
       {"0: CAPA", "0: APOP", "1: CAPA", "1: USER user", "1: PASS pass"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TSTLSServer tls({first, c.Second});
    auto client = TLSClientFor(tls.Server());
    EXPECT_EQ(client->Login(), c.LoggedIn) << client->ResultString();
    client.reset();
    ASSERT_TRUE(tls.Server().WaitIdle(2));
    EXPECT_EQ(tls.Server().Lines(), c.Plain);
    Lines secured = tls.Secured();
    for (std::string& line : secured)
      if (line.starts_with("0: APOP ")) line = "0: APOP";
    EXPECT_EQ(secured, c.Secured);
  }
}

// With RequireTLS no credential of any kind leaves the machine over a connection that is not
// under TLS; STLS is used whenever the server lists it, whatever AutoTLS says.
TEST(POP3SendSTLS, RequireTLSSendsNoCredentialsWithoutTLS) {
  ASSERT_FALSE(netloom_test::TlsCertDir().empty()) << netloom_test::TlsCertError();
  struct Case {
    std::string Name;
    TSTLSDialogue Dialogue;
    bool LoggedIn;
    std::string ResultString; // how it begins
    Lines Plain;
    Lines Secured;
  };
  const Case cases[] = {
      {"STLS not listed",
       {{"+OK ready <1.2@host>\r\n", "+OK\r\nUSER\r\n.\r\n"}, {}},
       false,
       "TLS required: the server does not offer STLS",
       {"CAPA"},
       {}},
      {"CAPA refused",
       {{"+OK ready\r\n", "-ERR unknown command\r\n"}, {}},
       false,
       "TLS required: the server does not offer STLS",
       {"CAPA"},
       {}},
      {"STLS refused",
       {{"+OK ready <1.2@host>\r\n", kCapaWithSTLS, "-ERR not now\r\n"}, {}},
       false,
       "TLS required: the server refused STLS: -ERR not now",
       {"CAPA", "STLS"},
       {}},
      {"upgraded without AutoTLS",
       {{"+OK ready\r\n", kCapaWithSTLS, "+OK\r\n"},
        {kCapaUnderTLS, "+OK\r\n", "+OK logged in\r\n"}},
       true,
       "+OK logged in",
       {"CAPA", "STLS"},
       {"0: CAPA", "0: USER user", "0: PASS pass"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TSTLSServer tls({c.Dialogue});
    auto client = TLSClientFor(tls.Server());
    client->SetAutoTLS(false);
    client->SetRequireTLS(true);
    EXPECT_EQ(client->Login(), c.LoggedIn);
    EXPECT_TRUE(client->ResultString().starts_with(c.ResultString)) << client->ResultString();
    EXPECT_EQ(client->ResultCode(), c.LoggedIn ? 1 : 0);
    client.reset();
    ASSERT_TRUE(tls.Server().WaitIdle());
    EXPECT_EQ(tls.Server().Lines(), c.Plain);
    EXPECT_EQ(tls.Secured(), c.Secured);
  }
}

// --- single-line commands ----------------------------------------------------------------------

// RFC 1939 section 5: "+OK nn mm". A field that is not a plain number reads as 0.
TEST(POP3SendStat, ParsesCountAndSizeAsWritten) {
  struct Case {
    std::string Reply;
    bool Ok;
    int32_t Count;
    int32_t Size;
  };
  const Case cases[] = {
      {"+OK 2 320", true, 2, 320},
      {"+OK 0 0", true, 0, 0},
      {"+OK 2 320 extra", true, 2, 0},
      {"+OK 7", true, 7, 0},
      {"+OK", true, 0, 0},
      {"+OK x 5", true, 0, 5},
      {"+OK 2  320", true, 2, 320},
      {"-ERR", false, 0, 0},
      {"+ok 2 320", false, 0, 0},
      // Beyond 32 bits: the largest value the field holds, not 0 (an empty mailbox).
      {"+OK 99999999999 1", true, 2147483647, 1},
      {"+OK 1 3000000000", true, 1, 2147483647},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Reply);
    auto server = Serve({{AfterLogin({c.Reply + "\r\n"})}});
    auto client = ClientFor(*server);
    ASSERT_TRUE(client->Login());
    EXPECT_EQ(client->Stat(), c.Ok);
    EXPECT_EQ(client->ResultCode(), c.Ok ? 1 : 0);
    EXPECT_EQ(client->ResultString(), c.Reply);
    EXPECT_EQ(client->StatCount(), c.Count);
    EXPECT_EQ(client->StatSize(), c.Size);
    client.reset();
    server->WaitIdle();
    EXPECT_EQ(server->Lines(), LinesAfterLogin({"STAT"}));
  }
}

TEST(POP3SendStat, NegativeReplyKeepsThePreviousValues) {
  auto server = Serve({{AfterLogin({"+OK 2 320\r\n", "-ERR busy\r\n"})}});
  auto client = ClientFor(*server);
  ASSERT_TRUE(client->Login());
  EXPECT_TRUE(client->Stat());
  EXPECT_FALSE(client->Stat());
  EXPECT_EQ(client->StatCount(), 2);
  EXPECT_EQ(client->StatSize(), 320);
  EXPECT_TRUE(client->FullResult().Empty());
}

TEST(POP3SendCommands, SingleLineRepliesAndTheLinesSent) {
  struct Case {
    std::string Name;
    std::function<bool(TPOP3Send&)> Call;
    std::string Reply;
    std::string Sent;
    bool Ok;
    Lines FullResult;
  };
  const Case cases[] = {
      {"NoOp", [](TPOP3Send& p) { return p.NoOp(); }, "+OK", "NOOP", true, {"+OK"}},
      {"Reset",
       [](TPOP3Send& p) { return p.Reset(); },
       "+OK maildrop has 2 messages",
       "RSET",
       true,
       {"maildrop has 2 messages"}},
      {"Dele",
       [](TPOP3Send& p) { return p.Dele(12); },
       "+OK message 12 deleted",
       "DELE 12",
       true,
       {"message 12 deleted"}},
      {"Dele refused",
       [](TPOP3Send& p) { return p.Dele(3); },
       "-ERR message 3 already deleted",
       "DELE 3",
       false,
       {}},
      {"Uidl n",
       [](TPOP3Send& p) { return p.Uidl(2); },
       "+OK 2 QhdPYR:00WBw1Ph7x7",
       "UIDL 2",
       true,
       {"2 QhdPYR:00WBw1Ph7x7"}},
      {"CustomCommand",
       [](TPOP3Send& p) { return p.CustomCommand("XTND XMIT", false); },
       "+OK go ahead",
       "XTND XMIT",
       true,
       {"go ahead"}},
      {"garbage", [](TPOP3Send& p) { return p.NoOp(); }, "OK fine", "NOOP", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto server = Serve({{AfterLogin({c.Reply + "\r\n"})}});
    auto client = ClientFor(*server);
    ASSERT_TRUE(client->Login());
    EXPECT_EQ(c.Call(*client), c.Ok);
    EXPECT_EQ(client->ResultCode(), c.Ok ? 1 : 0);
    EXPECT_EQ(client->ResultString(), c.Reply);
    EXPECT_EQ(client->FullResult().Items(), c.FullResult);
    client.reset();
    server->WaitIdle();
    EXPECT_EQ(server->Lines(), LinesAfterLogin({c.Sent}));
  }
}

TEST(POP3SendCommands, CommandsEndWithCRLF) {
  std::string first, second;
  TScriptServer server([&](TScriptConnection& c) {
    c.ReadBytes(first, 8);
    c.Send("+OK\r\n");
    c.ReadBytes(second, 6);
    c.Send("+OK\r\n");
  });
  TPOP3Send client;
  client.Sock().Connect("127.0.0.1", server.PortText());
  EXPECT_TRUE(client.CustomCommand("LIST 1", false));
  EXPECT_TRUE(client.CustomCommand("NOOP", false));
  server.WaitIdle();
  EXPECT_EQ(first, "LIST 1\r\n");
  EXPECT_EQ(second, "NOOP\r\n");
}

// --- multi-line replies ------------------------------------------------------------------------

// RFC 1939 section 3: the block ends with "."; a line beginning with "." was byte-stuffed.
const std::string kStuffedBlock = "+OK 120 octets\r\n"
                                  "Subject: dots\r\n"
                                  "\r\n"
                                  "..\r\n"
                                  ".x\r\n"
                                  "...two\r\n"
                                  "\r\n"
                                  "end.\r\n"
                                  ".\r\n";
const Lines kUnstuffedLines = {"Subject: dots", "", ".", "x", "..two", "", "end."};

TEST(POP3SendRetr, UndoesDotStuffingAndKeepsEmptyLines) {
  for (bool pieces : {false, true}) {
    SCOPED_TRACE(pieces ? "random small packets" : "one packet");
    auto server = Serve({{AfterLogin({kStuffedBlock, "+OK\r\n"}), pieces}});
    auto client = ClientFor(*server);
    ASSERT_TRUE(client->Login());
    EXPECT_TRUE(client->Retr(1));
    EXPECT_EQ(client->ResultCode(), 1);
    EXPECT_EQ(client->ResultString(), "+OK 120 octets");
    EXPECT_EQ(client->FullResult().Items(), kUnstuffedLines);
    // The reply after the block is read in step: nothing of the block is left over.
    EXPECT_TRUE(client->NoOp());
    EXPECT_EQ(client->ResultString(), "+OK");
    client.reset();
    server->WaitIdle();
    EXPECT_EQ(server->Lines(), LinesAfterLogin({"RETR 1", "NOOP"}));
  }
}

// RFC 1939 section 3: inside a multi-line reply only LF (alone or after CR) ends a line. A lone
// CR is data: a message holding CR "." CR LF must not end the block early, or the rest of the
// message would be read as the replies to the next commands.
TEST(POP3SendMultiLine, ALoneCRIsDataInEveryMultiLineReply) {
  struct Command {
    const char* Sent;
    std::function<bool(TPOP3Send&)> Call;
  };
  const Command commands[] = {
      {"RETR 1", [](TPOP3Send& p) { return p.Retr(1); }},
      {"TOP 1 5", [](TPOP3Send& p) { return p.Top(1, 5); }},
      {"LIST", [](TPOP3Send& p) { return p.List(0); }},
      {"UIDL", [](TPOP3Send& p) { return p.Uidl(0); }},
      {"CAPA", [](TPOP3Send& p) { return p.Capability(); }},
  };
  struct Block {
    const char* Name;
    std::string Data; // between the "+OK" line and the final ".\r\n"
    Lines Expected;
  };
  const Block blocks[] = {
      {"lone CR before a dot", "hello\r.\r\n+OK forged\r\n", {"hello\r.", "+OK forged"}},
      {"lone CR, then a stuffed line", "a\rb\r\n..c\r\n", {"a\rb", ".c"}},
      {"lone LF line ends", "one\ntwo\n", {"one", "two"}},
      {"LF CR", "one\n\r.\r\n", {"one", "\r."}},
      {"CR at a line's end", "one\r\r\n", {"one\r"}},
  };
  for (const Command& command : commands) {
    for (const Block& block : blocks) {
      for (bool pieces : {false, true}) {
        SCOPED_TRACE(std::string(command.Sent) + ": " + block.Name + (pieces ? ", pieces" : ""));
        auto server =
            Serve({{AfterLogin({"+OK\r\n" + block.Data + ".\r\n", "+OK real\r\n"}), pieces}});
        auto client = ClientFor(*server);
        ASSERT_TRUE(client->Login());
        EXPECT_TRUE(command.Call(*client));
        EXPECT_EQ(client->FullResult().Items(), block.Expected);
        // The next reply is read in step.
        EXPECT_TRUE(client->NoOp());
        EXPECT_EQ(client->ResultString(), "+OK real");
        client.reset();
        server->WaitIdle();
        EXPECT_EQ(server->Lines(), LinesAfterLogin({command.Sent, "NOOP"}));
      }
    }
  }
}

TEST(POP3SendRetrStream, ALoneCRStaysInsideItsLine) {
  auto server = Serve({{AfterLogin({"+OK\r\nhello\r.\r\nbye\n.\r\n", "+OK real\r\n"})}});
  auto client = ClientFor(*server);
  ASSERT_TRUE(client->Login());
  TMemoryStream stream;
  EXPECT_TRUE(client->RetrStream(1, stream));
  EXPECT_EQ(stream.DataString(), "hello\r.\r\nbye\r\n");
  EXPECT_TRUE(client->NoOp());
  EXPECT_EQ(client->ResultString(), "+OK real");
}

TEST(POP3SendRetr, NegativeReplyReadsNoBlock) {
  auto server = Serve({{AfterLogin({"-ERR no such message\r\n", "+OK\r\n"})}});
  auto client = ClientFor(*server);
  ASSERT_TRUE(client->Login());
  EXPECT_FALSE(client->Retr(9));
  EXPECT_EQ(client->ResultString(), "-ERR no such message");
  EXPECT_TRUE(client->FullResult().Empty());
  EXPECT_TRUE(client->NoOp());
  client.reset();
  server->WaitIdle();
  EXPECT_EQ(server->Lines(), LinesAfterLogin({"RETR 9", "NOOP"}));
}

TEST(POP3SendRetr, BlockCutOffByTheServerFailsWithTheLinesSoFar) {
  TScriptServer server([](TScriptConnection& c) {
    std::string line;
    c.ReadLine(line);
    c.Send("+OK\r\nfirst\r\n..second\r\npartial");
    c.Close();
  });
  TPOP3Send client;
  client.Sock().Connect("127.0.0.1", server.PortText());
  EXPECT_FALSE(client.Retr(1));
  EXPECT_EQ(client.ResultCode(), 0);
  EXPECT_EQ(client.ResultString(), "+OK");
  EXPECT_EQ(client.FullResult().Items(), (Lines{"first", ".second"}));
  EXPECT_NE(client.Sock().LastError(), 0);
}

TEST(POP3SendRetrStream, WritesUnstuffedLinesWithCRLF) {
  for (bool pieces : {false, true}) {
    SCOPED_TRACE(pieces ? "random small packets" : "one packet");
    auto server = Serve({{AfterLogin({kStuffedBlock}), pieces}});
    auto client = ClientFor(*server);
    ASSERT_TRUE(client->Login());
    client->FullResult().Add("stale");
    TMemoryStream stream(std::string("old contents that must go"));
    stream.SetPosition(7);
    EXPECT_TRUE(client->RetrStream(5, stream));
    EXPECT_EQ(client->ResultCode(), 1);
    EXPECT_EQ(client->ResultString(), "+OK 120 octets");
    EXPECT_TRUE(client->FullResult().Empty());
    EXPECT_EQ(stream.DataString(), "Subject: dots\r\n\r\n.\r\nx\r\n..two\r\n\r\nend.\r\n");
    client.reset();
    server->WaitIdle();
    EXPECT_EQ(server->Lines(), LinesAfterLogin({"RETR 5"}));
  }
}

TEST(POP3SendRetrStream, CutOffStaysPositiveAndNegativeWritesNothing) {
  TScriptServer server([](TScriptConnection& c) {
    std::string line;
    c.ReadLine(line);
    c.Send("-ERR no such message\r\n");
    c.ReadLine(line);
    c.Send("+OK\r\nfirst\r\n");
    c.Close();
  });
  TPOP3Send client;
  client.Sock().Connect("127.0.0.1", server.PortText());
  TMemoryStream stream(std::string("old"));
  EXPECT_FALSE(client.RetrStream(9, stream));
  EXPECT_EQ(client.ResultCode(), 0);
  EXPECT_EQ(stream.Size(), 0);
  EXPECT_TRUE(client.RetrStream(1, stream));
  EXPECT_EQ(client.ResultCode(), 1);
  EXPECT_NE(client.Sock().LastError(), 0);
  EXPECT_EQ(stream.DataString(), "first\r\n");
  server.WaitIdle();
  EXPECT_EQ(server.Lines(), (Lines{"RETR 9", "RETR 1"}));
}

TEST(POP3SendList, SumsTheListingOrReadsOneSize) {
  auto server =
      Serve({{AfterLogin({"+OK 2 messages\r\n1 120\r\n2 200\r\n.\r\n", "+OK 2 200\r\n",
                          "-ERR no such message\r\n", "+OK\r\n1 7 extra\r\n2 x\r\n.\r\n"})}});
  auto client = ClientFor(*server);
  ASSERT_TRUE(client->Login());
  EXPECT_TRUE(client->List(0));
  EXPECT_EQ(client->ListSize(), 320);
  EXPECT_EQ(client->FullResult().Items(), (Lines{"1 120", "2 200"}));
  EXPECT_TRUE(client->List(2));
  EXPECT_EQ(client->ListSize(), 200);
  EXPECT_EQ(client->FullResult().Items(), (Lines{"2 200"}));
  // A failure zeroes the size.
  EXPECT_FALSE(client->List(3));
  EXPECT_EQ(client->ListSize(), 0);
  // Each line's size field is the text between its first and second blank.
  EXPECT_TRUE(client->List(0));
  EXPECT_EQ(client->ListSize(), 7);
  client.reset();
  server->WaitIdle();
  EXPECT_EQ(server->Lines(), LinesAfterLogin({"LIST", "LIST 2", "LIST 3", "LIST"}));
}

TEST(POP3SendCommands, TopAndUidlListings) {
  auto server =
      Serve({{AfterLogin({"+OK\r\nSubject: a\r\n\r\nfirst\r\n.\r\n",
                          "+OK\r\n1 whqtswO00WBw418f9t5JxYwZ\r\n2 QhdPYR:00WBw1Ph7x7\r\n.\r\n"})}});
  auto client = ClientFor(*server);
  ASSERT_TRUE(client->Login());
  EXPECT_TRUE(client->Top(1, 1));
  EXPECT_EQ(client->FullResult().Items(), (Lines{"Subject: a", "", "first"}));
  EXPECT_TRUE(client->Uidl(0));
  EXPECT_EQ(client->FullResult().Items(),
            (Lines{"1 whqtswO00WBw418f9t5JxYwZ", "2 QhdPYR:00WBw1Ph7x7"}));
  client.reset();
  server->WaitIdle();
  EXPECT_EQ(server->Lines(), LinesAfterLogin({"TOP 1 1", "UIDL"}));
}

// The listings read as maps. LIST skips what is not "<number> <size>"; UIDL is all or nothing,
// since one id that breaks RFC 1939 section 7 (or repeats) could pair a message with another's
// record.
TEST(POP3SendListings, ParseSizesAndTrustUniqueIdsOnlyWhenValidAndDistinct) {
  using Sizes = std::map<int32_t, int64_t>;
  EXPECT_EQ(TPOP3Send::ParseListSizes(TStringList{
                "1 120", "2  200 ", "3 7 extra", "4 x", "x 5", "0 9", "-1 9", "5 -9", "6", "7 ",
                "2147483648 1", "8 9223372036854775808", "9 9223372036854775807", "1 999"}),
            (Sizes{{1, 120}, {2, 200}, {3, 7}, {9, INT64_MAX}}));

  using Ids = std::map<int32_t, std::string>;
  struct TCase {
    const char* Why;
    TStringList Listing;
    Ids Expected;
  };
  const std::string longest(70, '~');
  const TCase cases[] = {
      {"valid",
       {"1 whqtswO00WBw418f9t5JxYwZ", "2 QhdPYR:00WBw1Ph7x7", "3 " + longest},
       {{1, "whqtswO00WBw418f9t5JxYwZ"}, {2, "QhdPYR:00WBw1Ph7x7"}, {3, longest}}},
      {"empty mailbox", {}, {}},
      {"id repeated", {"1 abc", "2 abc"}, {}},
      {"number repeated", {"1 abc", "1 def"}, {}},
      {"71 characters", {"1 " + longest + "~"}, {}},
      {"blank inside", {"1 a b"}, {}},
      {"control byte", {"1 a\x01b"}, {}},
      {"8-bit byte", {"1 \xC3\xA9"}, {}},
      {"no id", {"1 abc", "2"}, {}},
      {"not a number", {"one abc"}, {}},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(TPOP3Send::ParseUniqueIds(c.Listing), c.Expected) << c.Why;
}

TEST(POP3SendList, SumsPast2GiBSaturateInsteadOfOverflowing) {
  auto server = Serve({{AfterLogin({"+OK\r\n1 2147483647\r\n2 2147483647\r\n3 5\r\n.\r\n"})}});
  auto client = ClientFor(*server);
  ASSERT_TRUE(client->Login());
  EXPECT_TRUE(client->List(0));
  EXPECT_EQ(client->ListSize(), 2147483647);
}

// --- a hostile server ----------------------------------------------------------------------------

// The plain login (greeting, refused CAPA, USER, PASS), then the command under test is read.
bool PlayLogin(TScriptConnection& c) {
  std::string line;
  if (!c.Send(kPlainLogin[0])) return false;
  for (size_t i = 1; i < kPlainLogin.size(); ++i)
    if (!c.ReadLine(line) || !c.Send(kPlainLogin[i])) return false;
  return c.ReadLine(line);
}

// The greeting, then the CAPA of the login is read.
bool PlayGreeting(TScriptConnection& c) {
  std::string line;
  return c.Send("+OK ready\r\n") && c.ReadLine(line);
}

// Piece after piece, as fast as the client takes them, until it goes away.
void Flood(TScriptConnection& c, const std::string& Piece) {
  while (c.Send(Piece)) {
  }
}

// One byte every 150 ms, round and round, until the client goes away.
void Trickle(TScriptConnection& c, const std::string& Bytes) {
  for (size_t i = 0; c.Send(Bytes.substr(i, 1)); i = (i + 1) % Bytes.size())
    c.Pause(150);
}

// Every wait ends and memory stays bounded whatever the server does, and a reply that fails
// half-way closes the connection: what is left of it can never be read as the reply to a later
// command. The bounds show in the client's own results: 110 for time, 105 for size.
TEST(POP3SendHostile, EveryCallEndsWithinItsBoundsAndTheStreamNeverFallsOutOfStep) {
  struct Case {
    const char* Name;
    std::function<void(TScriptConnection&)> Script;
    std::function<bool(TPOP3Send&)> Call;
    bool Result;
    int Error;
  };
  const std::string line76 = std::string(76, 'm') + "\r\n";
  auto login = [](TPOP3Send& p) { return p.Login(); };
  const Case cases[] = {
      {"greeting trickled",
       [](TScriptConnection& c) { Trickle(c, "+OK slowly, and never a line end "); }, login, false,
       110},
      {"CAPA status trickled",
       [](TScriptConnection& c) {
         if (PlayGreeting(c)) Trickle(c, "+OK slowly ");
       },
       login, false, 110},
      {"CAPA data trickled",
       [](TScriptConnection& c) {
         if (PlayGreeting(c) && c.Send("+OK\r\n")) Trickle(c, "X\r\n");
       },
       login, false, 110},
      {"CAPA without end, before any login",
       [](TScriptConnection& c) {
         if (PlayGreeting(c) && c.Send("+OK\r\n")) Flood(c, "SASL PLAIN\r\n");
       },
       login, false, 105},
      {"STAT status trickled",
       [](TScriptConnection& c) {
         if (PlayLogin(c)) Trickle(c, "+OK 1 2");
       },
       [](TPOP3Send& p) { return p.Login() && p.Stat(); }, false, 110},
      {"RETR data trickled in short lines",
       [](TScriptConnection& c) {
         if (PlayLogin(c) && c.Send("+OK\r\n")) Trickle(c, "x\r\n");
       },
       [](TPOP3Send& p) { return p.Login() && p.Retr(1); }, false, 110},
      {"RETR without end",
       [&](TScriptConnection& c) {
         if (PlayLogin(c) && c.Send("+OK\r\n")) Flood(c, line76);
       },
       [](TPOP3Send& p) { return p.Login() && p.Retr(1); }, false, 105},
      {"RETR of one endless line",
       [](TScriptConnection& c) {
         if (PlayLogin(c) && c.Send("+OK\r\n")) Flood(c, std::string(4096, 'L'));
       },
       [](TPOP3Send& p) { return p.Login() && p.Retr(1); }, false, 105},
      {"RETR of endless empty lines",
       [](TScriptConnection& c) {
         if (PlayLogin(c) && c.Send("+OK\r\n")) Flood(c, std::string(2000, '\n'));
       },
       [](TPOP3Send& p) { return p.Login() && p.Retr(1); }, false, 105},
      {"TOP without end",
       [&](TScriptConnection& c) {
         if (PlayLogin(c) && c.Send("+OK\r\n")) Flood(c, line76);
       },
       [](TPOP3Send& p) { return p.Login() && p.Top(1, 10); }, false, 105},
      {"LIST without end",
       [](TScriptConnection& c) {
         if (PlayLogin(c) && c.Send("+OK\r\n")) Flood(c, "1 100\r\n");
       },
       [](TPOP3Send& p) { return p.Login() && p.List(0); }, false, 105},
      {"UIDL without end",
       [](TScriptConnection& c) {
         if (PlayLogin(c) && c.Send("+OK\r\n")) Flood(c, "1 whqtswO00WBw418f9t5JxYwZ\r\n");
       },
       [](TPOP3Send& p) { return p.Login() && p.Uidl(0); }, false, 105},
      // The reply was positive: RetrStream says so, and its socket tells the rest.
      {"RetrStream without end",
       [&](TScriptConnection& c) {
         if (PlayLogin(c) && c.Send("+OK\r\n")) Flood(c, line76);
       },
       [](TPOP3Send& p) {
         TMemoryStream stream;
         const bool result = p.Login() && p.RetrStream(1, stream);
         EXPECT_LE(stream.Size(), p.MaxMessageSize());
         return result;
       },
       true, 105},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TScriptServer server(c.Script);
    auto client = ClientFor(server);
    client->SetTimeout(1000);
    client->SetMaxListingSize(64 << 10);
    client->SetMaxMessageSize(256 << 10);
    EXPECT_EQ(c.Call(*client), c.Result);
    EXPECT_EQ(client->Sock().LastError(), c.Error) << client->Sock().LastErrorDesc();
    EXPECT_EQ(client->ResultCode(), c.Result ? 1 : 0);
    // What was kept stays under the ceiling, each line counted with its cost.
    int64_t kept = 0;
    for (const std::string& line : client->FullResult())
      kept += static_cast<int64_t>(line.size()) + 32;
    EXPECT_LE(kept, client->MaxMessageSize());
    // Closed: a later command fails at once instead of reading the rest of the broken reply.
    EXPECT_EQ(client->Sock().Socket(), -1);
    EXPECT_TRUE(client->Sock().LineBuffer().empty());
    EXPECT_FALSE(client->NoOp());
    EXPECT_EQ(client->ResultString(), "");
  }
}

TEST(POP3SendHostile, ATrickledTLSHandshakeEndsWithinTimeout) {
  TScriptServer server([](TScriptConnection& c) {
    // The header of a handshake record of 16 KiB, then its body one byte every 100 ms.
    std::string record("\x16\x03\x03\x40\x00", 5);
    record.append(16384, '\x02');
    c.SendPieces(record, 1, 1, 100);
  });
  auto client = ClientFor(server);
  client->SetFullSSL(true);
  client->SetTimeout(800);
  EXPECT_FALSE(client->Login());
  EXPECT_EQ(client->Sock().LastError(), -2);
  EXPECT_EQ(client->Sock().LastErrorDesc(), "TLS handshake timed out");
  EXPECT_EQ(client->Sock().Socket(), -1);
}

TEST(POP3SendHostile, AConnectThatIsNeverAnsweredEndsWithinTimeout) {
  netloom_test::TUnansweredPort unanswered;
  if (!unanswered.Drops()) GTEST_SKIP() << "this system answers beyond the queue";
  TPOP3Send client;
  client.SetTargetPort(unanswered.PortText());
  client.SetTimeout(300);
  EXPECT_FALSE(client.Login());
  EXPECT_EQ(client.Sock().LastError(), 110);
  // The client's own time-out bounded the connect; the socket's setting is left as it was.
  EXPECT_EQ(client.Sock().ConnectionTimeout(), 0);
}

// --- pipelining ----------------------------------------------------------------------------

// A login whose CAPA lists PIPELINING; then the server reads `Ahead` command lines before it
// answers any of them, so that a client waiting for each reply before the next command would
// stall. The replies then go out in order, one per line, and the server answers one by one.
std::unique_ptr<TScriptServer> ServePipelined(size_t Ahead, std::vector<std::string> Replies) {
  return std::make_unique<TScriptServer>([Ahead, Replies](TScriptConnection& c) {
    const std::vector<std::string> login = {"+OK ready\r\n", "+OK\r\nUSER\r\nPIPELINING\r\n.\r\n",
                                            "+OK\r\n", "+OK logged in\r\n"};
    std::string line;
    if (!c.Send(login[0])) return;
    for (size_t i = 1; i < login.size(); ++i)
      if (!c.ReadLine(line) || !c.Send(login[i])) return;
    for (size_t i = 0; i < Ahead; ++i)
      if (!c.ReadLine(line)) return;
    std::string burst;
    for (size_t i = 0; i < Ahead && i < Replies.size(); ++i)
      burst += Replies[i];
    if (!c.Send(burst)) return;
    for (size_t i = Ahead; i < Replies.size(); ++i)
      if (!c.ReadLine(line) || !c.Send(Replies[i])) return;
    while (c.ReadLine(line, 10000)) {
    }
  });
}

TEST(POP3SendPipelining, CommandsSentAheadAreAnsweredInOrderByTheirOwnCalls) {
  auto server = ServePipelined(3, {"+OK 1\r\none\r\n..dot\r\n.\r\n", "+OK deleted\r\n",
                                   "+OK 2\r\ntwo\r\n.\r\n", "+OK 1 2\r\n"});
  auto client = ClientFor(*server);
  ASSERT_TRUE(client->Login());
  EXPECT_TRUE(client->CanPipeline());
  ASSERT_TRUE(client->SendAhead("RETR 1"));
  ASSERT_TRUE(client->SendAhead("DELE 1"));
  ASSERT_TRUE(client->SendAhead("RETR 2"));
  EXPECT_EQ(client->Ahead(), (std::deque<std::string>{"RETR 1", "DELE 1", "RETR 2"}));
  ASSERT_TRUE(client->Retr(1));
  EXPECT_EQ(client->FullResult().Items(), (Lines{"one", ".dot"}));
  EXPECT_TRUE(client->Dele(1));
  EXPECT_EQ(client->ResultString(), "+OK deleted");
  TMemoryStream stream;
  ASSERT_TRUE(client->RetrStream(2, stream));
  EXPECT_EQ(stream.DataString(), "two\r\n");
  EXPECT_TRUE(client->Ahead().empty());
  // Nothing ahead any more: the next command goes out and waits for its own reply.
  EXPECT_TRUE(client->Stat());
  EXPECT_EQ(client->StatCount(), 1);
  client.reset();
  server->WaitIdle();
  EXPECT_EQ(server->Lines(), LinesAfterLogin({"RETR 1", "DELE 1", "RETR 2", "STAT"}));
}

TEST(POP3SendPipelining, AnotherCommandFirstReadsTheRepliesStillAhead) {
  auto server =
      ServePipelined(2, {"+OK\r\nmessage\r\n.\r\n", "-ERR no such message\r\n", "+OK 5 500\r\n"});
  auto client = ClientFor(*server);
  ASSERT_TRUE(client->Login());
  ASSERT_TRUE(client->SendAhead("RETR 1"));
  ASSERT_TRUE(client->SendAhead("DELE 9"));
  // STAT's reply is its own, not the message or the "-ERR" still on the way.
  EXPECT_TRUE(client->Stat());
  EXPECT_EQ(client->StatCount(), 5);
  EXPECT_TRUE(client->Ahead().empty());
}

TEST(POP3SendPipelining, OnlyWhenListedAndWithinItsWindow) {
  // Not listed: nothing goes ahead, nothing is sent.
  auto plain = Serve({{AfterLogin({"+OK 0 0\r\n"})}});
  auto client = ClientFor(*plain);
  ASSERT_TRUE(client->Login());
  EXPECT_FALSE(client->CanPipeline());
  EXPECT_FALSE(client->SendAhead("NOOP"));
  EXPECT_TRUE(client->Stat());
  client.reset();
  plain->WaitIdle();
  EXPECT_EQ(plain->Lines(), LinesAfterLogin({"STAT"}));

  // Listed: command lines go ahead up to the window, then the caller must read.
  std::vector<std::string> replies(TPOP3Send::kMaxAhead / 6, "+OK\r\n");
  auto piped = ServePipelined(TPOP3Send::kMaxAhead / 6, replies);
  client = ClientFor(*piped);
  ASSERT_TRUE(client->Login());
  size_t sent = 0;
  while (client->SendAhead("NOOP"))
    ++sent;
  EXPECT_EQ(sent, TPOP3Send::kMaxAhead / 6);
  EXPECT_EQ(client->Sock().LastError(), 0);
  for (size_t i = 0; i < sent; ++i)
    EXPECT_TRUE(client->ReadAhead());
  EXPECT_FALSE(client->ReadAhead());
}

// A reply ahead that never ends holds up no other command for longer than the time-out: the
// call that has to read past it fails, closes the connection and leaves nothing ahead.
TEST(POP3SendPipelining, AReplyAheadThatNeverEndsIsBoundedByTheTimeout) {
  TScriptServer server([](TScriptConnection& c) {
    std::string line;
    c.Send("+OK ready\r\n");
    for (const char* reply : {"+OK\r\nPIPELINING\r\n.\r\n", "+OK\r\n", "+OK\r\n"})
      if (!c.ReadLine(line) || !c.Send(reply)) return;
    c.ReadLine(line);
    c.Send("+OK message follows\r\nand never ends\r\n");
    c.Silent(5000);
  });
  auto client = ClientFor(server);
  client->SetTimeout(300);
  ASSERT_TRUE(client->Login());
  ASSERT_TRUE(client->SendAhead("RETR 1"));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(client->Stat());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(client->Sock().LastError(), ETIMEDOUT);
  EXPECT_TRUE(client->Ahead().empty());
  EXPECT_EQ(client->Sock().Socket(), -1);
}

// A connection that breaks mid-pipeline drops every command still ahead: no later reply can be
// taken for theirs.
TEST(POP3SendPipelining, ABrokenConnectionLeavesNothingAhead) {
  TScriptServer server([](TScriptConnection& c) {
    std::string line;
    c.Send("+OK ready\r\n");
    for (const char* reply : {"+OK\r\nPIPELINING\r\n.\r\n", "+OK\r\n", "+OK\r\n"})
      if (!c.ReadLine(line) || !c.Send(reply)) return;
    c.ReadLine(line);
    c.ReadLine(line);
    c.Send("+OK\r\nfirst\r\n.\r\n+OK\r\nsecond, cut\r\n");
  });
  auto client = ClientFor(server);
  ASSERT_TRUE(client->Login());
  ASSERT_TRUE(client->SendAhead("RETR 1"));
  ASSERT_TRUE(client->SendAhead("RETR 2"));
  EXPECT_TRUE(client->Retr(1));
  EXPECT_FALSE(client->Retr(2));
  EXPECT_TRUE(client->Ahead().empty());
  EXPECT_EQ(client->Sock().Socket(), -1);
  EXPECT_FALSE(client->Dele(2));
}

// --- capabilities ------------------------------------------------------------------------------

TEST(POP3SendCapability, FindCapMatchesPrefixesWithoutCaseAndReturnsTheLineAsSent) {
  auto server = Serve({{AfterLogin(
      {"+OK\r\nTOP\r\nSASL PLAIN LOGIN\r\nstls\r\nUIDL\r\n.\r\n", "-ERR not supported\r\n"})}});
  auto client = ClientFor(*server);
  ASSERT_TRUE(client->Login());
  EXPECT_EQ(client->FindCap("STLS"), ""); // the login's CAPA was refused: empty list
  EXPECT_TRUE(client->Capability());
  EXPECT_EQ(client->FindCap("STLS"), "stls");
  EXPECT_EQ(client->FindCap("sasl"), "SASL PLAIN LOGIN");
  EXPECT_EQ(client->FindCap("SASL PLAIN"), "SASL PLAIN LOGIN");
  EXPECT_EQ(client->FindCap("U"), "UIDL");
  EXPECT_EQ(client->FindCap("PIPELINING"), "");
  // FindCap talks to nobody and changes no reply field.
  const std::string before = client->ResultString();
  client->FindCap("TOP");
  EXPECT_EQ(client->ResultString(), before);
  // A failed CAPA empties the list.
  EXPECT_FALSE(client->Capability());
  EXPECT_EQ(client->FindCap("TOP"), "");
  client.reset();
  server->WaitIdle();
  EXPECT_EQ(server->Lines(), LinesAfterLogin({"CAPA", "CAPA"}));
}

// --- logout ------------------------------------------------------------------------------------

TEST(POP3SendLogout, ClosesTheSocketWhateverTheReply) {
  struct Case {
    std::vector<std::string> Replies;
    bool Ok;
  };
  const Case cases[] = {
      {AfterLogin({"+OK bye\r\n"}), true},
      {AfterLogin({"-ERR some deleted messages not removed\r\n"}), false},
      {AfterLogin({}), false}, // QUIT is never answered
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Replies.size());
    bool sawClose = false;
    std::vector<std::string> replies = c.Replies;
    TScriptServer server([&](TScriptConnection& conn) {
      std::string line;
      conn.Send(replies[0]);
      for (size_t i = 1; i < replies.size(); ++i)
        if (!conn.ReadLine(line) || !conn.Send(replies[i])) return;
      if (replies.size() == kPlainLogin.size()) conn.ReadLine(line); // the unanswered QUIT
      sawClose = conn.ReadUntilClose(10000);
    });
    TPOP3Send client;
    client.SetTargetPort(server.PortText());
    client.SetUserName("user");
    client.SetPassword("pass");
    client.SetTimeout(300);
    ASSERT_TRUE(client.Login());
    EXPECT_EQ(client.Logout(), c.Ok);
    ASSERT_TRUE(server.WaitIdle());
    EXPECT_TRUE(sawClose);
    EXPECT_EQ(server.Lines(), LinesAfterLogin({"QUIT"}));
  }
}

} // namespace
} // namespace netloom
