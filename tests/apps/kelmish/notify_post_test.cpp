// The notification poster's request without a display: the body byte for byte, the request head
// line for line and the reply added to the status lines, against a scripted loopback server of
// the test's own that records the raw request (plain, and TLS with the test CA trusted through
// SSL_CERT_FILE).
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "apps/kelmish/notify_post.h"
#include "net/http/form_data.h"
#include "net/socket/openssl/ssl_openssl.h"
#include "tests/support/recorded_request.h"
#include "tests/support/script_server.h"
#include "tests/support/tls_peer.h"
#include "ui/lines.h"

namespace kelmish {
namespace {

using netloom_test::TScriptConnection;
using netloom_test::TScriptServer;
using TSeen = netloom_test::TRecordedRequest;
using netloom_test::BoundaryOf;
using netloom_test::OkReply;

std::string ExpectedBody(const std::string& Boundary, const std::string& Message) {
  return "--" + Boundary +
         "\r\nContent-Disposition: form-data; name= \"message\"\r\n"
         "Content-Type: text/plain\r\n\r\n" +
         Message + "\r\n--" + Boundary + "--\r\n";
}

TEST(NotifyPost, HeadLinesBodyAndReplyLines) {
  struct Case {
    const char* What;
    std::string Token;
    std::string Message;
    std::string Authorization;
  };
  const Case cases[] = {
      {"token trimmed, two lines with one LF", " \tabc123 \n", "一行目\n2nd line",
       "Authorization: Bearer abc123"},
      {"an empty token is sent all the same", "", "(LINE投稿メッセージを入力)",
       "Authorization: Bearer "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TSeen seen;
    auto server = netloom_test::ServeRecording(
        OkReply("{\"status\":401,\r\n\"message\":\"Invalid access token\"}"), seen);
    ui::TStringLines status;
    status.SetText("LINEステータス");
    EXPECT_TRUE(PostNotify(c.Token, c.Message, status,
                           "http://127.0.0.1:" + server->PortText() + "/api/notify"));
    ASSERT_TRUE(server->WaitIdle());
    const std::string boundary = BoundaryOf(seen.Head);
    EXPECT_TRUE(std::regex_match(boundary, std::regex("[0-9A-F]{8}_Netloom_boundary")));
    const std::string body = ExpectedBody(boundary, c.Message);
    EXPECT_EQ(seen.Head, "POST /api/notify HTTP/1.0\r\nHost: 127.0.0.1:" + server->PortText() +
                             "\r\nKeep-Alive: 300\r\nConnection: keep-alive\r\n"
                             "User-Agent: Mozilla/4.0 (compatible; Netloom)\r\n"
                             "Content-Type: multipart/form-data; boundary=" +
                             boundary + "\r\nContent-Length: " + std::to_string(body.size()) +
                             "\r\n" + c.Authorization + "\r\n\r\n");
    EXPECT_EQ(seen.Body, body);
    // The reply's lines go below what the status held.
    EXPECT_EQ(status.Text(),
              "LINEステータス\n{\"status\":401,\n\"message\":\"Invalid access token\"}\n");
  }
}

TEST(NotifyPost, TwoPostsTwoBoundariesAndAFailureKeepsTheStatus) {
  std::string first, second;
  BuildNotifyBody("x", first);
  BuildNotifyBody("x", second);
  EXPECT_NE(first, second);

  // A message that holds the boundary drawn gets another one; one that holds every boundary
  // drawn ends in an error after a bounded number of draws.
  size_t draws = 0;
  netloom::SetBoundarySource([&] { return draws++ == 0 ? 0x0BADF00Du : 0x0000002Au; });
  std::string other;
  BuildNotifyBody("before\n--0BADF00D_Netloom_boundary--\nafter", other);
  EXPECT_EQ(other, "0000002A_Netloom_boundary");
  draws = 1;
  EXPECT_THROW(BuildNotifyBody("--0000002A_Netloom_boundary", other), netloom::EBoundaryError);
  EXPECT_EQ(draws, size_t{1 + netloom::kBoundaryDraws});
  netloom::SetBoundarySource(nullptr);

  std::string port;
  {
    TScriptServer gone([](TScriptConnection&) {});
    port = gone.PortText();
  }
  ui::TStringLines status;
  status.SetText("LINEステータス");
  EXPECT_FALSE(PostNotify("t", "m", status, "http://127.0.0.1:" + port + "/api/notify"));
  EXPECT_EQ(status.Text(), "LINEステータス\n");
}

// A token that would end the Authorization line is refused before a connection is made: no
// header line of the token's own reaches the server. Line breaks at its ends are trimmed away
// and the token goes out.
TEST(NotifyPost, ATokenHoldingCROrLFOrNULIsRefusedAndNothingIsSent) {
  std::atomic<int> requests{0};
  TScriptServer server([&](TScriptConnection&) { ++requests; });
  const std::string url = "http://127.0.0.1:" + server.PortText() + "/api/notify";
  for (const std::string& token :
       {std::string("abc\r\nX-Injected: 1"), std::string("abc\ndef"), std::string("abc\rdef"),
        std::string("abc\0def", 7), std::string(" a\r\n\r\nGET / HTTP/1.0\r\n")}) {
    SCOPED_TRACE(::testing::PrintToString(token));
    ui::TStringLines status;
    status.SetText("LINEステータス");
    EXPECT_THROW(PostNotify(token, "m", status, url), ETokenError);
    EXPECT_EQ(status.Text(), "LINEステータス\n");
  }
  EXPECT_EQ(server.Accepted(), 0);
  EXPECT_EQ(requests, 0);

  TSeen seen;
  auto recording = netloom_test::ServeRecording(OkReply("ok"), seen);
  ui::TStringLines status;
  EXPECT_TRUE(PostNotify("\r\ntok\r\n", "m", status,
                         "http://127.0.0.1:" + recording->PortText() + "/api/notify"));
  ASSERT_TRUE(recording->WaitIdle());
  EXPECT_TRUE(seen.Head.ends_with("\r\nAuthorization: Bearer tok\r\n\r\n")) << seen.Head;
}

TEST(NotifyPost, OverTLSVerifiedByTheTestCA) {
  ASSERT_EQ(netloom_test::TlsCertError(), "");
  ::setenv("SSL_CERT_FILE", netloom_test::TlsCertPath("ca.pem").c_str(), 1);
  netloom::TSSLOpenSSLUnit openssl;
  TSeen seen;
  TScriptServer server([&](TScriptConnection& c) {
    netloom_test::TScriptTLS tls(c.Fd());
    if (!tls.Accept()) return;
    std::string head, line;
    while (tls.ReadLine(line) && !line.empty())
      head += line + "\r\n";
    std::lock_guard lock(seen.Mutex);
    seen.Head = head;
    tls.Send(OkReply("{\"status\":200,\"message\":\"ok\"}"));
  });
  ui::TStringLines status;
  ASSERT_TRUE(
      PostNotify("tok", "hi", status, "https://127.0.0.1:" + server.PortText() + "/api/notify"));
  ASSERT_TRUE(server.WaitIdle());
  EXPECT_TRUE(seen.Head.starts_with("POST /api/notify HTTP/1.0\r\n")) << seen.Head;
  EXPECT_TRUE(seen.Head.ends_with("\r\nAuthorization: Bearer tok\r\n")) << seen.Head;
  EXPECT_EQ(status.Text(), "{\"status\":200,\"message\":\"ok\"}\n");
}

} // namespace
} // namespace kelmish
