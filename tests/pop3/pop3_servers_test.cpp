// TPOP3Send against each real POP3 server of the table (tests/support/pop3_peer.h): Dovecot,
// GNU pop3d, Courier and Cyrus. The mailbox commands over implicit TLS and over STLS are compared
// with what Python's poplib is served by the same server, and a DELE is checked in the store.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "net/base/string_list.h"
#include "net/pop3/pop3_send.h"
#include "net/socket/openssl/ssl_openssl.h"
#include "tests/support/dovecot_peer.h"
#include "tests/support/pop3_peer.h"

namespace netloom {
namespace {

using netloom_test::TPop3Peer;

// Messages as they are delivered. The second has lines that begin with "." (stuffed on the wire,
// RFC 1939 section 3), one that is "." alone, and one that begins with "From " (quoted in an
// mbox).
const std::vector<std::string> kMessages = {
    "From: sender@example.test\r\nTo: netloomp3@example.test\r\nSubject: one\r\n"
    "Message-ID: <one@example.test>\r\nDate: Thu, 01 Jan 2026 00:00:00 +0000\r\n\r\n"
    "First body.\r\n",
    "From: sender@example.test\r\nSubject: two\r\n\r\n.line starting with a dot\r\n"
    "..two dots\r\n.\r\nFrom the start of a line\r\nlast line of two\r\n",
    "Subject: three\r\n\r\nbody three\r\n",
};

std::string Joined(const TStringList& List) {
  std::string text;
  for (const std::string& line : List)
    text.append(line).append("\r\n");
  return text;
}

// The body of a message: what follows the blank line after its header.
std::string Body(const std::string& Message) {
  return Message.substr(Message.find("\r\n\r\n") + 4);
}

std::string TestName(const ::testing::TestParamInfo<std::string>& Info) {
  std::string name;
  for (char c : Info.param)
    if (c != ' ') name += c;
  return name;
}

class POP3Servers : public ::testing::TestWithParam<std::string> {
protected:
  static void SetUpTestSuite() {
    // As a program does at its start: every socket made from now on gets the OpenSSL plug-in.
    static TSSLOpenSSLUnit openssl;
    OpenSSLLoaded() = openssl.Loaded();
  }
  static bool& OpenSSLLoaded() {
    static bool loaded = false;
    return loaded;
  }

  void SetUp() override {
    ASSERT_TRUE(OpenSSLLoaded()) << "the OpenSSL libraries did not load";
    ASSERT_TRUE(FCerts.Ok()) << FCerts.Error();
    for (auto& peer : netloom_test::AllPop3Peers(FCerts))
      if (peer->Name() == GetParam()) FPeer = std::move(peer);
    ASSERT_TRUE(FPeer) << "no peer " << GetParam();
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_TRUE(FPeer->Start()) << FPeer->Error();
    const auto took = std::chrono::steady_clock::now() - begin;
    RecordProperty(
        "start_ms",
        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  }

  // A client that trusts the test CA only and checks the server's name "localhost".
  std::unique_ptr<TPOP3Send> Client(bool ImplicitTLS, TPOP3AuthType AuthType) const {
    auto client = std::make_unique<TPOP3Send>();
    client->SetTargetHost("localhost");
    client->SetTargetPort(std::to_string(ImplicitTLS ? FPeer->TLSPort() : FPeer->PlainPort()));
    client->SetUserName(FPeer->User());
    client->SetPassword(FPeer->Password());
    client->SetTimeout(20000);
    client->SetFullSSL(ImplicitTLS);
    client->SetAutoTLS(!ImplicitTLS);
    client->SetAuthType(AuthType);
    client->Sock().SSL().SetCertCAFile(FCerts.CAFile());
    client->Sock().SSL().SetVerifyCert(true);
    return client;
  }

  // Fills the mailbox and reads it back with poplib.
  std::vector<std::string> Fill() {
    if (!FPeer->SetMailbox(kMessages)) {
      ADD_FAILURE() << FPeer->Error();
      return {};
    }
    std::string error;
    std::vector<std::string> served = netloom_test::ServedMessages(*FPeer, FCerts.CAFile(), &error);
    EXPECT_EQ(served.size(), kMessages.size()) << error << "\n" << FPeer->Log();
    return served;
  }

  netloom_test::TTestCerts FCerts;
  std::unique_ptr<TPop3Peer> FPeer;
};

TEST_P(POP3Servers, MailboxCommandsAgreeWithWhatPoplibIsServed) {
  const std::vector<std::string> served = Fill();
  ASSERT_EQ(served.size(), kMessages.size());
  EXPECT_EQ(FPeer->MessageCount(), 3);
  // A server may add header fields, but every body arrives as it was delivered.
  std::map<int32_t, int64_t> sizes;
  int64_t total = 0;
  for (size_t i = 0; i < served.size(); ++i) {
    EXPECT_TRUE(served[i].ends_with(Body(kMessages[i]))) << served[i];
    sizes[static_cast<int32_t>(i + 1)] = static_cast<int64_t>(served[i].size());
    total += static_cast<int64_t>(served[i].size());
  }
  struct Road {
    bool ImplicitTLS;
    TPOP3AuthType AuthType; // APOP where the greeting offers it, and USER/PASS
    const char* Name;
  };
  const Road roads[] = {
      {true, POP3AuthLogin, "implicit TLS, USER/PASS"},
      {false, POP3AuthAll, "STLS, APOP or USER/PASS"},
  };
  std::map<int32_t, std::string> firstIds;
  for (const Road& road : roads) {
    SCOPED_TRACE(road.Name);
    auto client = Client(road.ImplicitTLS, road.AuthType);
    ASSERT_TRUE(client->Login()) << client->ResultString() << " / "
                                 << client->Sock().LastErrorDesc() << "\n"
                                 << FPeer->Log();
    EXPECT_TRUE(client->Sock().SSL().SSLEnabled());
    ASSERT_TRUE(client->Stat());
    EXPECT_EQ(client->StatCount(), 3);
    EXPECT_EQ(client->StatSize(), total);
    ASSERT_TRUE(client->List(0));
    EXPECT_EQ(TPOP3Send::ParseListSizes(client->FullResult()), sizes);
    // Unique ids that can be trusted, and the same in every session (RFC 1939 section 7).
    ASSERT_TRUE(client->Uidl(0));
    const auto ids = TPOP3Send::ParseUniqueIds(client->FullResult());
    EXPECT_EQ(ids.size(), 3u) << Joined(client->FullResult());
    if (firstIds.empty())
      firstIds = ids;
    else
      EXPECT_EQ(ids, firstIds);
    for (int32_t i = 1; i <= 3; ++i) {
      SCOPED_TRACE(i);
      ASSERT_TRUE(client->Retr(i)) << client->ResultString();
      EXPECT_EQ(Joined(client->FullResult()), served[static_cast<size_t>(i - 1)]);
    }
    EXPECT_TRUE(client->Logout());
  }
}

TEST_P(POP3Servers, DeleAndQuitRemoveTheMessageFromTheStore) {
  const std::vector<std::string> served = Fill();
  ASSERT_EQ(served.size(), kMessages.size());
  auto client = Client(true, POP3AuthAll);
  ASSERT_TRUE(client->Login()) << client->ResultString() << "\n" << FPeer->Log();
  ASSERT_TRUE(client->Dele(2)) << client->ResultString();
  EXPECT_TRUE(client->Logout());
  // The store may still change a moment after the answer to QUIT has arrived (seen with
  // Courier under load), so it is read until it holds two, for at most 5 s.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (FPeer->MessageCount() != 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(FPeer->MessageCount(), 2);
  std::string error;
  EXPECT_EQ(netloom_test::ServedMessages(*FPeer, FCerts.CAFile(), &error),
            (std::vector<std::string>{served[0], served[2]}))
      << error;
}

INSTANTIATE_TEST_SUITE_P(EachServer, POP3Servers,
                         ::testing::Values("Dovecot", "GNU pop3d", "Courier", "Cyrus"), TestName);

} // namespace
} // namespace netloom
