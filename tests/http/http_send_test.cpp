// THTTPSend against a scripted loopback server of the tests' own: the server records the raw
// request bytes and plays crafted replies, well-formed and hostile. Only where exact bytes or a
// misbehaving peer are the point; the ordinary exchanges run against nginx (http_nginx_test).
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/base/stream.h"
#include "net/codec/transfer_codec.h"
#include "net/http/http_send.h"
#include "tests/support/recorded_request.h"
#include "tests/support/script_server.h"

namespace netloom {
namespace {

using netloom_test::AnnouncedLength;
using netloom_test::TScriptConnection;
using netloom_test::TScriptServer;

// What a script saw of each request: the head up to and including its empty line, byte for
// byte, and the body bytes that followed (as announced by Content-Length).
struct TSeen {
  std::mutex Mutex;
  std::vector<std::string> Heads;
  std::vector<std::string> Bodies;
};

// Reads a request head byte by byte up to CR LF CR LF, or an HTTP/0.9 request line (one without
// a version) up to its CR LF; false when none comes.
bool ReadHead(TScriptConnection& c, std::string& Head, int TimeoutMs = 5000) {
  Head.clear();
  std::string byte;
  while (!Head.ends_with("\r\n\r\n") &&
         !(Head.ends_with("\r\n") && Head.find(" HTTP/") == std::string::npos)) {
    if (!c.ReadBytes(byte, 1, TimeoutMs)) return false;
    Head += byte;
  }
  return true;
}

// Serves requests on each connection: records the head and body, then sends Replies[n] for the
// n-th request over all connections (the last one again for any further). A reply of "" closes
// the connection without answering.
std::unique_ptr<TScriptServer> Serve(std::vector<std::string> Replies, TSeen& Seen,
                                     std::string Address = "127.0.0.1") {
  auto served = std::make_shared<std::atomic<size_t>>(0);
  return std::make_unique<TScriptServer>(
      [Replies, &Seen, served](TScriptConnection& c) {
        std::string head;
        while (ReadHead(c, head, 2000)) {
          std::string body;
          c.ReadBytes(body, AnnouncedLength(head), 2000);
          {
            std::lock_guard lock(Seen.Mutex);
            Seen.Heads.push_back(head);
            Seen.Bodies.push_back(body);
          }
          const std::string& reply = Replies[std::min(served->fetch_add(1), Replies.size() - 1)];
          if (reply.empty() || !c.Send(reply)) return;
        }
      },
      std::move(Address));
}

const std::string kEmpty200 = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";

std::string UrlOf(const TScriptServer& Server, const std::string& Path = "/") {
  return "http://127.0.0.1:" + Server.PortText() + Path;
}

// --- the request head --------------------------------------------------------------------------

struct TRequestCase {
  const char* Name;
  std::string Method;
  std::string Url; // "{port}" stands for the server's port
  std::function<void(THTTPSend&)> Setup;
  std::string Head; // expected, "{port}" likewise
  std::string Body = "";
};

std::string WithPort(std::string Text, const std::string& Port) {
  for (size_t at; (at = Text.find("{port}")) != std::string::npos;)
    Text.replace(at, 6, Port);
  return Text;
}

TEST(HTTPSendRequest, HeadLinesInOrderWithEveryConditionalLine) {
  const std::string ua = "User-Agent: Mozilla/4.0 (compatible; Netloom)\r\n";
  const std::string keep = "Keep-Alive: 300\r\nConnection: keep-alive\r\n";
  const auto none = [](THTTPSend&) {};
  const std::vector<TRequestCase> cases = {
      {"plain GET with query, Host with a port other than 80", "get",
       "  http://127.0.0.1:{port}/a/b?x=1&y=2#frag ", none,
       "GET /a/b?x=1&y=2 HTTP/1.0\r\nHost: 127.0.0.1:{port}\r\n" + keep + ua + "\r\n"},
      {"no port in Host when AddPortNumberToHost is off", "GET", "http://127.0.0.1:{port}/",
       [](THTTPSend& h) { h.SetAddPortNumberToHost(false); },
       "GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n" + keep + ua + "\r\n"},
      {"Basic over the percent-decoded URL password, preferred over UserName", "GET",
       "http://us%65r:p%40ss%3Aw@127.0.0.1:{port}/",
       [](THTTPSend& h) {
         h.SetUserName("other");
         h.SetPassword("secret");
       },
       "GET / HTTP/1.0\r\nHost: 127.0.0.1:{port}\r\nAuthorization: Basic " +
           EncodeBase64("user:p@ss:w") + "\r\n" + keep + ua + "\r\n"},
      {"UserName and Password when the URL has no user", "GET", "http://127.0.0.1:{port}/",
       [](THTTPSend& h) {
         h.SetUserName("other");
         h.SetPassword("secret");
       },
       "GET / HTTP/1.0\r\nHost: 127.0.0.1:{port}\r\nAuthorization: Basic " +
           EncodeBase64("other:secret") + "\r\n" + keep + ua + "\r\n"},
      {"an empty POST body has no Content-Length and no Content-Type", "POST",
       "http://127.0.0.1:{port}/p", none,
       "POST /p HTTP/1.0\r\nHost: 127.0.0.1:{port}\r\n" + keep + ua + "\r\n"},
      {"cookies, open range, no keep-alive, no agent, body and caller lines last", "POST",
       "http://127.0.0.1:{port}/p",
       [](THTTPSend& h) {
         h.Cookies().Add("a=1");
         h.Cookies().Add("b=2");
         h.SetRangeStart(100);
         h.SetKeepAlive(false);
         h.SetUserAgent("");
         h.SetMimeType("text/plain");
         h.Document().SetDataString("x=1");
         h.Headers().Add("X-One: 1");
         h.Headers().Add("X-Two: 2\nX-Three: 3");
       },
       "POST /p HTTP/1.0\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\nCookie: a=1; b=2\r\n"
       "Range: bytes=100-\r\nContent-Type: text/plain\r\nContent-Length: 3\r\nX-One: 1\r\n"
       "X-Two: 2\r\nX-Three: 3\r\n\r\n",
       "x=1"},
      {"closed range", "GET", "http://127.0.0.1:{port}/",
       [](THTTPSend& h) {
         h.SetRangeStart(100);
         h.SetRangeEnd(199);
       },
       "GET / HTTP/1.0\r\nHost: 127.0.0.1:{port}\r\n" + keep + "Range: bytes=100-199\r\n" + ua +
           "\r\n"},
      {"HTTP/0.9 sends the request line alone, without a version", "GET",
       "http://127.0.0.1:{port}/old", [](THTTPSend& h) { h.SetProtocol("0.9"); }, "GET /old\r\n"},
      {"proxy mode: absolute form with the default port, Proxy- lines, Host without port", "GET",
       "http://user:pw@example.com/path?q",
       [](THTTPSend& h) {
         h.SetProxyHost("127.0.0.1");
         h.SetProxyUser("pu");
         h.SetProxyPass("pp");
       },
       "GET http://example.com:80/path?q HTTP/1.0\r\nHost: example.com\r\n"
       "Proxy-Authorization: Basic " +
           EncodeBase64("pu:pp") + "\r\nAuthorization: Basic " + EncodeBase64("user:pw") +
           "\r\nKeep-Alive: 300\r\nProxy-Connection: keep-alive\r\n" + ua + "\r\n"},
      {"proxy mode: an IPv6 host in brackets in the target and in Host", "GET",
       "http://[::1]:8080/x", [](THTTPSend& h) { h.SetProxyHost("127.0.0.1"); },
       "GET http://[::1]:8080/x HTTP/1.0\r\nHost: [::1]:8080\r\nKeep-Alive: 300\r\n"
       "Proxy-Connection: keep-alive\r\n" +
           ua + "\r\n"},
      {"server-wide OPTIONS goes out as the asterisk form", "OPTIONS", "http://127.0.0.1:{port}/*",
       none, "OPTIONS * HTTP/1.0\r\nHost: 127.0.0.1:{port}\r\n" + keep + ua + "\r\n"},
  };
  for (const TRequestCase& row : cases) {
    SCOPED_TRACE(row.Name);
    TSeen seen;
    auto server = Serve({kEmpty200}, seen);
    THTTPSend http;
    row.Setup(http);
    if (!http.ProxyHost().empty()) http.SetProxyPort(server->PortText());
    EXPECT_TRUE(http.HTTPMethod(row.Method, WithPort(row.Url, server->PortText())));
    server->WaitIdle();
    std::lock_guard lock(seen.Mutex);
    ASSERT_EQ(seen.Heads.size(), 1u);
    EXPECT_EQ(seen.Heads[0], WithPort(row.Head, server->PortText()));
    EXPECT_EQ(seen.Bodies[0], row.Body);
  }
}

TEST(HTTPSendRequest, IPv6HostInBrackets) {
  TSeen seen;
  auto server = Serve({kEmpty200}, seen, "::1");
  THTTPSend http;
  ASSERT_TRUE(http.HTTPMethod("GET", "http://[::1]:" + server->PortText() + "/six"));
  server->WaitIdle();
  std::lock_guard lock(seen.Mutex);
  ASSERT_EQ(seen.Heads.size(), 1u);
  EXPECT_TRUE(
      seen.Heads[0].starts_with("GET /six HTTP/1.0\r\nHost: [::1]:" + server->PortText() + "\r\n"))
      << seen.Heads[0];
}

TEST(HTTPSendRequest, LargeBodyIsStreamedAfterTheHead) {
  TSeen seen;
  auto server = Serve({kEmpty200}, seen);
  THTTPSend http;
  std::string body(200000, 'b');
  for (size_t i = 0; i < body.size(); i += 1000)
    body[i] = static_cast<char>('0' + (i / 1000) % 10);
  TMemoryStream input(body);
  http.SetInputStream(&input);
  ASSERT_TRUE(http.HTTPMethod("PUT", UrlOf(*server, "/big")));
  EXPECT_EQ(http.UploadSize(), 200000);
  server->WaitIdle();
  std::lock_guard lock(seen.Mutex);
  ASSERT_EQ(seen.Bodies.size(), 1u);
  EXPECT_EQ(seen.Bodies[0], body);
}

// A URL that would put a blank, a control byte or a 0 byte into the request line or the Host
// line is refused before anything is sent: the server would read the rest as other requests.
TEST(HTTPSendRequest, UnsafeBytesInTheUrlAreRefusedBeforeSending) {
  TSeen seen;
  auto server = Serve({kEmpty200}, seen);
  const std::string port = server->PortText();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"GET", "http://127.0.0.1:" + port + "/a b"},
      {"GET", "http://127.0.0.1:" + port + "/a\r\nX-Injected: 1"},
      {"GET", "http://127.0.0.1:" + port + "/a\tb"},
      {"GET", "http://127.0.0.1:" + port + "/a" + std::string(1, '\0') + "b"},
      {"GET", "http://127.0.0.1:" + port + "/a\x7f"},
      {"GET", "http://127.0.0.1\r\nX: y:" + port + "/"},
      {"GET", "http://127.0.0.1 :" + port + "/"},
      {"GET / HTTP/1.1\r\nX:", "http://127.0.0.1:" + port + "/"},
      {"", "http://127.0.0.1:" + port + "/"},
  };
  for (const auto& [method, url] : cases) {
    SCOPED_TRACE(url);
    THTTPSend http;
    EXPECT_FALSE(http.HTTPMethod(method, url));
    EXPECT_EQ(http.Sock().LastError(), 22);
  }
  // In proxy mode the scheme, as written, goes into the request line too.
  for (const std::string url : {"ht tp://example.com/", "x\r\nX-Injected: 1 y://example.com/"}) {
    SCOPED_TRACE(url);
    THTTPSend http;
    http.SetProxyHost("127.0.0.1");
    http.SetProxyPort(port);
    EXPECT_FALSE(http.HTTPMethod("GET", url));
    EXPECT_EQ(http.Sock().LastError(), 22);
  }
  EXPECT_EQ(server->Accepted(), 0);
}

// What nobody meant to send is refused before anything goes out: a reply's head left in Headers
// by an earlier call (its status line, its framing and cookies), lines that are no header
// fields or name a field the client frames itself, control bytes in the client's own lines,
// and URLs that are not HTTP, name no host or no usable port. Each refusal says why.
TEST(HTTPSendRequest, WhatWasNotMeantIsRefusedBeforeAnythingIsSent) {
  TSeen seen;
  auto server = Serve({kEmpty200}, seen);
  const std::string url = UrlOf(*server);
  const std::string port = server->PortText();
  struct TCase {
    std::string Url;
    std::function<void(THTTPSend&)> Setup;
    std::string Why; // a piece of ResultString
  };
  const auto lines = [](std::vector<std::string> Lines) {
    return [Lines](THTTPSend& h) {
      for (const std::string& line : Lines)
        h.Headers().Add(line);
    };
  };
  const auto none = [](THTTPSend&) {};
  const std::vector<TCase> cases = {
      // A reply head never becomes request lines.
      {url, lines({"HTTP/1.1 200 OK", "Transfer-Encoding: chunked", "Set-Cookie: id=1", ""}),
       "not a header field line: HTTP/1.1 200 OK"},
      {url, lines({"no colon here"}), "not a header field line"},
      {url, lines({"Bad Name: x"}), "not a header field line"},
      {url, lines({"X-Ctl: a\x01b"}), "not a header field line"},
      {url, lines({std::string("X-Nul: a\0b", 11)}), "not a header field line"},
      // A line split at its CR LF must give field lines too; an empty one would end the head.
      {url, lines({"X-A: 1\r\n\r\nGET /smuggled HTTP/1.1"}), "not a header field line"},
      {url, lines({"X-A: 1\r\n continued"}), "not a header field line"},
      {url, lines({"X-A: 1", "", "X-B: 2"}), "not a header field line"},
      {url, lines({"Content-Length: 5"}), "only the client writes: Content-Length"},
      {url, lines({"transfer-encoding: chunked"}), "only the client writes: Transfer-Encoding"},
      {url, lines({"Host: elsewhere.example"}), "only the client writes: Host"},
      {url, lines({"X-A: 1\nConnection: close"}), "only the client writes: Connection"},
      {url, lines({"Expect: 100-continue"}), "only the client writes: Expect"},
      {url, lines({"TE: trailers"}), "only the client writes: TE"},
      {url, lines({"Upgrade: h2c"}), "only the client writes: Upgrade"},
      {url, lines({"Trailer: X-Sum"}), "only the client writes: Trailer"},
      {url, [](THTTPSend& h) { h.SetUserAgent("agent\r\nX-Injected: 1"); }, "UserAgent"},
      {url, [](THTTPSend& h) { h.SetMimeType("text/plain\r\nX-Injected: 1"); }, "MimeType"},
      {url, [](THTTPSend& h) { h.SetProtocol("1.1\r\nX-Injected: 1"); }, "Protocol"},
      // Only http and https; a host as written; a port TCP can use.
      {"ftp://127.0.0.1:" + port + "/", none, "not an http or https URL: \"ftp\""},
      {"htps://127.0.0.1:" + port + "/", none, "not an http or https URL: \"htps\""},
      {"", none, "no host in the URL"},
      {"http:///path", none, "no host in the URL"},
      {"http://:" + port + "/", none, "no host in the URL"},
      {"http://user:pw@/", none, "no host in the URL"},
      {"http://[]:" + port + "/", none, "no host in the URL"},
      {"http://127.0.0.1:0/", none, "not a port number from 1 to 65535: \"0\""},
      {"http://127.0.0.1:65536/", none, "not a port number"},
      {"http://127.0.0.1:-1/", none, "not a port number"},
      {"http://127.0.0.1:+80/", none, "not a port number"},
      {"http://127.0.0.1:http/", none, "not a port number"},
      {"http://127.0.0.1:/", none, "not a port number"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Url + " / " + c.Why);
    THTTPSend http;
    http.SetUserName("user");
    http.SetPassword("secret");
    c.Setup(http);
    EXPECT_FALSE(http.HTTPMethod("POST", c.Url));
    EXPECT_EQ(http.Sock().LastError(), 22);
    EXPECT_NE(http.ResultString().find(c.Why), std::string::npos) << http.ResultString();
  }
  EXPECT_EQ(server->Accepted(), 0);

  // What is meant still goes: a value with HTAB, a line split in two at its line break, trailing
  // empty entries, a scheme in capitals.
  THTTPSend http;
  http.Headers().Add("X-Tab: a\tb");
  http.Headers().Add("X-One: 1\r\nX-Two: 2");
  http.Headers().Add("");
  ASSERT_TRUE(http.HTTPMethod("GET", "HTTP://127.0.0.1:" + port + "/ok"));
  ASSERT_EQ(seen.Heads.size(), 1u);
  EXPECT_NE(seen.Heads[0].find("X-Tab: a\tb\r\nX-One: 1\r\nX-Two: 2\r\n\r\n"), std::string::npos)
      << seen.Heads[0];
}

// https through a proxy asks for a CONNECT tunnel; a proxy that refuses it fails the call, and
// the request itself never goes to the proxy in the clear.
TEST(HTTPSendRequest, HttpsThroughAProxyAsksForATunnelAndNothingElse) {
  TSeen seen;
  auto proxy =
      Serve({"HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n"}, seen);
  THTTPSend http;
  http.SetProxyHost("127.0.0.1");
  http.SetProxyPort(proxy->PortText());
  http.SetProxyUser("pu");
  http.SetProxyPass("pp");
  EXPECT_FALSE(http.HTTPMethod("GET", "https://user:pw@example.com/secret"));
  EXPECT_EQ(http.Sock().LastError(), 111);
  proxy->WaitIdle();
  std::lock_guard lock(seen.Mutex);
  ASSERT_EQ(seen.Heads.size(), 1u);
  EXPECT_TRUE(seen.Heads[0].starts_with("CONNECT example.com:443 HTTP/1.")) << seen.Heads[0];
  EXPECT_NE(seen.Heads[0].find("Proxy-Authorization: Basic " + EncodeBase64("pu:pp")),
            std::string::npos);
  EXPECT_EQ(seen.Heads[0].find("secret"), std::string::npos);
  EXPECT_EQ(seen.Heads[0].find(EncodeBase64("user:pw")), std::string::npos);
}

// --- replies ---------------------------------------------------------------------------------

struct TReplyCase {
  const char* Name;
  std::string Reply; // sent whole, then the server closes
  bool Result;
  int Code;
  std::string Document;
  std::vector<std::string> Headers = {}; // when not empty: the whole reply Headers
  std::string Method = "GET";
};

TEST(HTTPSendReply, StatusHeadAndBodyFraming) {
  const std::vector<TReplyCase> cases = {
      {"status line without reason phrase",
       "HTTP/1.1 200\r\nContent-Length: 2\r\n\r\nok",
       true,
       200,
       "ok",
       {"HTTP/1.1 200", "Content-Length: 2", ""}},
      {"interim 100 Continue skipped, both status lines kept",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx",
       true,
       200,
       "x",
       {"HTTP/1.1 100 Continue", "HTTP/1.1 200 OK", "Content-Length: 1", ""}},
      {"every 1xx but 101 is interim, its head lines skipped",
       "HTTP/1.1 102 Processing\r\nX-A: 1\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </s>\r\n\r\n"
       "HTTP/1.1 404 Not Found\r\nContent-Length: 1\r\n\r\nn",
       true,
       404,
       "n",
       {"HTTP/1.1 102 Processing", "HTTP/1.1 103 Early Hints", "HTTP/1.1 404 Not Found",
        "Content-Length: 1", ""}},
      {"HTTP/0.9: no status line, the body runs to the close",
       "hello\r\nworld",
       true,
       0,
       "hello\r\nworld",
       {}},
      {"chunked wins over Content-Length",
       "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n"
       "4\r\nWiki\r\n5;ext=1\r\npedia\r\n0\r\n\r\n",
       true, 200, "Wikipedia"},
      {"trailers after the last chunk are read up to their empty line",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\nX-Sum: 1\r\n\r\n",
       true, 200, "abc"},
      {"a transfer coding without chunked: until the close, whatever the length says",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nContent-Length: 2\r\n\r\nzipped", true, 200,
       "zipped"},
      {"chunked only counts as the last coding: until the close",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\n\r\n3\r\nabc\r\n0\r\n\r\n", true,
       200, "3\r\nabc\r\n0\r\n\r\n"},
      {"the codings of several lines add up: chunked last frames the body",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked,\r\n\r\n"
       "3\r\nabc\r\n0\r\n\r\n",
       true, 200, "abc"},
      {"a Content-Length that is no number is read until the close",
       "HTTP/1.1 200 OK\r\nContent-Length: ten\r\n\r\n0123456789abc", true, 200, "0123456789abc"},
      {"no framing at all: until the close", "HTTP/1.0 200 OK\r\n\r\nall of it", true, 200,
       "all of it"},
      {"a close in the middle of a sized body fails, the data kept",
       "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n12345", false, 200, "12345"},
      {"HEAD reads no body",
       "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n",
       true,
       200,
       "",
       {},
       "HEAD"},
      {"a method written in lower case is sent as HEAD, but a body is read",
       "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc",
       true,
       200,
       "abc",
       {},
       "head"},
      {"204 has no body", "HTTP/1.1 204 No Content\r\nContent-Length: 3\r\n\r\n", true, 204, ""},
      {"304 has no body", "HTTP/1.1 304 Not Modified\r\nContent-Length: 3\r\n\r\n", true, 304, ""},
      {"a redirect is returned, not followed",
       "HTTP/1.1 301 Moved\r\nLocation: http://127.0.0.1:1/\r\nContent-Length: 0\r\n\r\n", true,
       301, ""},
      {"a lone CR ends no header line and splits no field: it becomes a blank",
       "HTTP/1.1 200 OK\r\nX-A: 1\rContent-Length: 2\r\n\r\nabcd",
       true,
       200,
       "abcd",
       {"HTTP/1.1 200 OK", "X-A: 1 Content-Length: 2", ""}},
      {"a lone CR ends no status line",
       "HTTP/1.1 200 OK\rContent-Length: 2\r\n\r\nabcd",
       true,
       200,
       "abcd",
       {"HTTP/1.1 200 OK Content-Length: 2", ""}},
      {"folded header lines are joined",
       "HTTP/1.1 200 OK\r\nX-Long: a\r\n b\r\nContent-Length: 1\r\n\r\nz",
       true,
       200,
       "z",
       {"HTTP/1.1 200 OK", "X-Long: a b", "Content-Length: 1", ""}},
  };
  for (const TReplyCase& row : cases) {
    SCOPED_TRACE(row.Name);
    auto server = std::make_unique<TScriptServer>([&row](TScriptConnection& c) {
      std::string head;
      if (ReadHead(c, head)) c.Send(row.Reply);
    });
    THTTPSend http;
    http.SetTimeout(5000);
    EXPECT_EQ(http.HTTPMethod(row.Method, UrlOf(*server)), row.Result);
    EXPECT_EQ(http.ResultCode(), row.Code);
    EXPECT_EQ(http.Document().DataString(), row.Document);
    if (!row.Headers.empty()) {
      EXPECT_EQ(http.Headers().Items(), row.Headers);
    }
  }
}

TEST(HTTPSendReply, ReasonPhraseAndContentType) {
  auto server = std::make_unique<TScriptServer>([](TScriptConnection& c) {
    std::string head;
    if (ReadHead(c, head))
      c.Send("HTTP/1.1 404 Not Found\r\nContent-Type: Text/Plain; charset=utf-8\r\n"
             "Content-Length: 0\r\n\r\n");
  });
  THTTPSend http;
  EXPECT_TRUE(http.HTTPMethod("GET", UrlOf(*server)));
  EXPECT_EQ(http.ResultCode(), 404);
  EXPECT_EQ(http.ResultString(), "Not Found");
  EXPECT_EQ(http.MimeType(), "Text/Plain; charset=utf-8");
}

TEST(HTTPSendReply, OutputStreamReceivesTheBody) {
  auto server = std::make_unique<TScriptServer>([](TScriptConnection& c) {
    std::string head;
    if (ReadHead(c, head)) c.Send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello");
  });
  THTTPSend http;
  TMemoryStream out("old contents");
  http.SetOutputStream(&out);
  http.SetMaxDocumentSize(1); // the ceiling is Document's alone
  EXPECT_TRUE(http.HTTPMethod("GET", UrlOf(*server)));
  EXPECT_EQ(out.DataString(), "hello");
  EXPECT_EQ(out.Position(), 0);
  EXPECT_EQ(http.Document().Size(), 0);
}

// --- a request body that cannot be read whole ------------------------------------------------

// A caller's read-only file as a stream: its Size() says Announced whatever its bytes are (a
// file that shrank after its size was taken gives fewer), and once FailAt bytes were read (when
// FailAt is not negative) a read throws, as on a failing disk.
class TCallerFile : public TStream {
public:
  TCallerFile(std::string Bytes, int64_t Announced, int64_t FailAt = -1)
      : FBytes(std::move(Bytes)), FAnnounced(Announced), FFailAt(FailAt) {}
  int64_t Read(void* Buffer, int64_t Count) override {
    if (FFailAt >= 0 && FPosition >= FFailAt) throw EFileError("/data/upload.bin", "read", EIO);
    int64_t end = static_cast<int64_t>(FBytes.size());
    if (FFailAt >= 0) end = std::min(end, FFailAt);
    const int64_t n = std::max<int64_t>(0, std::min(Count, end - FPosition));
    if (n > 0) std::memcpy(Buffer, FBytes.data() + FPosition, static_cast<size_t>(n));
    FPosition += n;
    return n;
  }
  int64_t Write(const void*, int64_t) override {
    throw EFileError("/data/upload.bin", "write", EBADF);
  }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    const int64_t base = Origin == soBeginning ? 0 : Origin == soCurrent ? FPosition : FAnnounced;
    FPosition = std::max<int64_t>(0, base + Offset);
    return FPosition;
  }
  int64_t Size() override { return FAnnounced; }
  void SetSize(int64_t) override { throw EFileError("/data/upload.bin", "truncate", EBADF); }

private:
  std::string FBytes;
  int64_t FAnnounced;
  int64_t FFailAt;
  int64_t FPosition = 0;
};

// A body that ends before its Content-Length, or whose stream throws, fails the call with 5 and
// says why, instead of leaving the server waiting for bytes that never come; the connection the
// call reused is gone, and the next call opens a new one. A small body is read whole before
// anything goes out, so the server never sees that request; a large one fails after its head.
TEST(HTTPSendBody, AStreamThatEndsEarlyOrFailsEndsTheCallWith5) {
  const std::string failed = EFileError("/data/upload.bin", "read", EIO).what();
  struct TCase {
    const char* Name;
    std::function<std::unique_ptr<TStream>()> Make;
    std::string Why; // ResultString
    bool HeadGoesOut;
    bool Expect100 = false;
  };
  const std::vector<TCase> cases = {
      {"a small body that shrank",
       [] { return std::make_unique<TCallerFile>(std::string(600, 's'), 1000); },
       "the request body ended 400 bytes before its Content-Length", false},
      {"a small body whose first read fails",
       [] { return std::make_unique<TCallerFile>(std::string(1000, 'f'), 1000, 0); }, failed,
       false},
      {"a large body that shrank in its second piece",
       [] { return std::make_unique<TCallerFile>(std::string(270000, 'S'), 300000); },
       "the request body ended 30000 bytes before its Content-Length", true},
      {"a large body whose read fails after its first piece",
       [] { return std::make_unique<TCallerFile>(std::string(300000, 'F'), 300000, 262144); },
       failed, true},
      {"a body after an unanswered 100-continue that shrank",
       [] { return std::make_unique<TCallerFile>(std::string(10, 'c'), 1000); },
       "the request body ended 990 bytes before its Content-Length", true, true},
  };
  for (const TCase& row : cases) {
    SCOPED_TRACE(row.Name);
    TSeen seen;
    auto server = Serve({kEmpty200}, seen);
    THTTPSend http;
    http.SetProtocol("1.1");
    http.SetTimeout(1000);
    http.SetStatus100(row.Expect100);
    ASSERT_TRUE(http.HTTPMethod("GET", UrlOf(*server, "/before")));
    ASSERT_EQ(server->Accepted(), 1);

    const std::unique_ptr<TStream> input = row.Make();
    http.Headers().Clear();
    http.SetInputStream(input.get());
    EXPECT_FALSE(http.HTTPMethod("PUT", UrlOf(*server, "/up")));
    EXPECT_EQ(http.Sock().LastError(), EIO);
    EXPECT_EQ(http.ResultString(), row.Why);
    EXPECT_EQ(http.Sock().Socket(), -1);
    EXPECT_EQ(server->Accepted(), 1); // the call went on the kept connection

    http.SetInputStream(nullptr);
    http.Headers().Clear();
    EXPECT_TRUE(http.HTTPMethod("GET", UrlOf(*server, "/after")));
    EXPECT_EQ(http.ResultCode(), 200);
    EXPECT_EQ(server->Accepted(), 2);
    http.Sock().CloseSocket(); // the kept connection's script ends now, not by its time-out
    server->WaitIdle(2);
    std::lock_guard lock(seen.Mutex);
    // The scripts of the two connections record in either order; the request the server got
    // on the first one carries less than its Content-Length.
    int puts = 0;
    for (size_t i = 0; i < seen.Heads.size(); ++i) {
      if (!seen.Heads[i].starts_with("PUT /up HTTP/1.1\r\n")) continue;
      ++puts;
      EXPECT_LT(seen.Bodies[i].size(), AnnouncedLength(seen.Heads[i]));
    }
    EXPECT_EQ(puts, row.HeadGoesOut ? 1 : 0);
    EXPECT_EQ(seen.Heads.size(), row.HeadGoesOut ? 3u : 2u);
  }
}

// --- an early reply -----------------------------------------------------------------------------

// A server that answers before the body has arrived (here 413 and a close, the body unread)
// makes the rest of the upload fail to go out; the call reports that reply, not the broken pipe.
TEST(HTTPSendEarlyReply, AFinalReplyDuringTheUploadIsTheResult) {
  TScriptServer server([](TScriptConnection& c) {
    std::string head;
    if (!ReadHead(c, head)) return;
    c.Send("HTTP/1.1 413 Payload Too Large\r\nContent-Length: 9\r\nConnection: close\r\n\r\n"
           "too large");
  });
  THTTPSend http;
  http.SetProtocol("1.1");
  http.Document().SetDataString(std::string(16 << 20, 'x'));
  ASSERT_TRUE(http.HTTPMethod("POST", UrlOf(server))) << http.Sock().LastErrorDesc();
  EXPECT_EQ(http.ResultCode(), 413);
  EXPECT_EQ(http.ResultString(), "Payload Too Large");
  EXPECT_EQ(http.Document().DataString(), "too large");
  EXPECT_EQ(http.Sock().Socket(), -1); // the connection went with the reply
}

// --- the whole call's time -----------------------------------------------------------------------

// A peer that doles out a little more than the low-speed limit allows per Timeout would hold a
// call for as long as its body announces; TotalTimeout ends the call in the head and in the body.
TEST(HTTPSendTotalTimeout, ATricklingPeerIsCutOffWhenTheCallsTimeIsUp) {
  for (const bool inHead : {true, false}) {
    SCOPED_TRACE(inHead ? "in the head" : "in the body");
    TScriptServer server([inHead](TScriptConnection& c) {
      std::string head;
      if (!ReadHead(c, head)) return;
      c.Send(inHead ? "HTTP/1.1 200 OK\r\n"
                    : "HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n");
      // A head line of 2 KiB, or 16 KiB of body, every 100 ms: each wait ends well within
      // Timeout, and far more than 1024 bytes arrive per Timeout.
      const std::string piece =
          inHead ? "X-Slow: " + std::string(2040, 'a') + "\r\n" : std::string(16384, 'b');
      for (int i = 0; i < 600; ++i) {
        if (!c.Send(piece)) return;
        c.Pause(100);
      }
    });
    THTTPSend http;
    http.SetTimeout(1000);
    http.SetMaxHeadSize(int64_t{1} << 30);
    http.SetTotalTimeout(1500);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(http.HTTPMethod("GET", UrlOf(server)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(http.Sock().LastError(), ETIMEDOUT);
    EXPECT_NE(http.ResultString().find("TotalTimeout"), std::string::npos) << http.ResultString();
    EXPECT_EQ(http.Sock().Socket(), -1);
  }
}

// --- 100-continue ------------------------------------------------------------------------------

TEST(HTTPSendExpect, BodyGoesAfterTheInterimReply) {
  TSeen seen;
  auto server = std::make_unique<TScriptServer>([&seen](TScriptConnection& c) {
    std::string head, body;
    if (!ReadHead(c, head)) return;
    c.Send("HTTP/1.1 100 Continue\r\n\r\n");
    c.ReadBytes(body, 4);
    {
      std::lock_guard lock(seen.Mutex);
      seen.Heads.push_back(head);
      seen.Bodies.push_back(body);
    }
    c.Send("HTTP/1.1 201 Created\r\nContent-Length: 4\r\n\r\ndone");
  });
  THTTPSend http;
  http.SetProtocol("1.1");
  http.SetStatus100(true);
  http.Document().SetDataString("data");
  ASSERT_TRUE(http.HTTPMethod("POST", UrlOf(*server)));
  EXPECT_EQ(http.ResultCode(), 201);
  EXPECT_EQ(http.Document().DataString(), "done");
  EXPECT_EQ(http.Headers().Items(),
            (std::vector<std::string>{"HTTP/1.1 100 Continue", "HTTP/1.1 201 Created",
                                      "Content-Length: 4", ""}));
  server->WaitIdle();
  std::lock_guard lock(seen.Mutex);
  ASSERT_EQ(seen.Heads.size(), 1u);
  EXPECT_NE(seen.Heads[0].find("\r\nExpect: 100-continue\r\n\r\n"), std::string::npos);
  EXPECT_EQ(seen.Bodies[0], "data");
}

// RFC 9110 section 10.1.1: a server that ignores the expectation (an HTTP/1.0 one) answers only
// after the body, which the client sends once it waited Timeout in vain.
TEST(HTTPSendExpect, BodyGoesWhenTheServerSaysNothing) {
  std::string received;
  auto server = std::make_unique<TScriptServer>([&received](TScriptConnection& c) {
    std::string head;
    if (!ReadHead(c, head) || !c.ReadBytes(received, 4, 10000)) return;
    c.Send("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
  });
  THTTPSend http;
  http.SetTimeout(300);
  http.SetProtocol("1.1");
  http.SetStatus100(true);
  http.Document().SetDataString("data");
  ASSERT_TRUE(http.HTTPMethod("POST", UrlOf(*server))) << http.Sock().LastErrorDesc();
  EXPECT_EQ(http.ResultCode(), 200);
  EXPECT_EQ(http.Document().DataString(), "ok");
  server->WaitIdle();
  EXPECT_EQ(received, "data");
}

// A final reply instead of 100 Continue is the reply: its head is read as the head, the body is
// not sent, and the connection is not used again (the server may still expect the body).
TEST(HTTPSendExpect, FinalReplyInsteadOfContinueKeepsItsHead) {
  std::atomic<bool> bodyArrived{false};
  auto server = std::make_unique<TScriptServer>([&bodyArrived](TScriptConnection& c) {
    std::string head, body;
    if (!ReadHead(c, head)) return;
    c.Send("HTTP/1.1 417 Expectation Failed\r\nContent-Length: 3\r\nX-After: 1\r\n\r\nno!");
    if (c.ReadBytes(body, 1, 1000)) bodyArrived = true;
  });
  THTTPSend http;
  http.SetProtocol("1.1");
  http.SetStatus100(true);
  http.Document().SetDataString("data");
  ASSERT_TRUE(http.HTTPMethod("POST", UrlOf(*server)));
  EXPECT_EQ(http.ResultCode(), 417);
  EXPECT_EQ(http.Document().DataString(), "no!");
  EXPECT_EQ(http.Headers().Items(),
            (std::vector<std::string>{"HTTP/1.1 417 Expectation Failed", "Content-Length: 3",
                                      "X-After: 1", ""}));
  EXPECT_EQ(http.Sock().Socket(), -1);
  server->WaitIdle();
  EXPECT_FALSE(bodyArrived);
}

// --- connection reuse --------------------------------------------------------------------------

struct TReuseCase {
  const char* Name;
  std::string Protocol;
  std::string FirstReply;
  int Connections;
};

TEST(HTTPSendReuse, OnlyAfterACleanlyFramedBody) {
  const std::vector<TReuseCase> cases = {
      {"1.1 with a sized body: reused", "1.1", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 1},
      {"1.1 with a chunked body: reused", "1.1",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n", 1},
      {"1.0 closes after every reply", "1.0", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 2},
      {"Connection: close", "1.1",
       "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok", 2},
      {"bytes left after the body", "1.1", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokEXTRA",
       2},
      {"a Content-Length that is no number: read until the close", "1.1",
       "HTTP/1.1 200 OK\r\nContent-Length: 2x\r\n\r\nok", 2},
      {"101 hands the connection to another protocol", "1.1",
       "HTTP/1.1 101 Switching Protocols\r\nUpgrade: other\r\nConnection: Upgrade\r\n\r\n", 2},
      {"an HTTP/1.0 reply without keep-alive", "1.1",
       "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", 2},
      {"an HTTP/1.0 reply with keep-alive: reused", "1.1",
       "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\nok", 1},
      {"chunked and Content-Length together", "1.1",
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n"
       "2\r\nok\r\n0\r\n\r\n",
       2},
  };
  for (const TReuseCase& row : cases) {
    SCOPED_TRACE(row.Name);
    TSeen seen;
    auto server = Serve({row.FirstReply, kEmpty200}, seen);
    THTTPSend http;
    http.SetProtocol(row.Protocol);
    EXPECT_TRUE(http.HTTPMethod("GET", UrlOf(*server, "/1")));
    // Headers holds the reply now; the next request starts from none.
    http.Headers().Clear();
    EXPECT_TRUE(http.HTTPMethod("GET", UrlOf(*server, "/2")));
    EXPECT_EQ(http.ResultCode(), 200);
    EXPECT_EQ(server->Accepted(), row.Connections);
  }
}

// Through a proxy the connection is the proxy's: it closes it with Connection: close as well as
// with Proxy-Connection: close.
TEST(HTTPSendReuse, AProxysCloseInEitherFieldCloses) {
  for (const std::string field : {"Connection: close", "Proxy-Connection: close"}) {
    SCOPED_TRACE(field);
    TSeen seen;
    auto proxy =
        Serve({"HTTP/1.1 200 OK\r\n" + field + "\r\nContent-Length: 2\r\n\r\nok", kEmpty200}, seen);
    THTTPSend http;
    http.SetProtocol("1.1");
    http.SetProxyHost("127.0.0.1");
    http.SetProxyPort(proxy->PortText());
    EXPECT_TRUE(http.HTTPMethod("GET", "http://example.test/1"));
    http.Headers().Clear();
    EXPECT_TRUE(http.HTTPMethod("GET", "http://example.test/2"));
    EXPECT_EQ(proxy->Accepted(), 2);
  }
}

TEST(HTTPSendReuse, NeverForAnotherPort) {
  TSeen seenA, seenB;
  auto a = Serve({kEmpty200}, seenA);
  auto b = Serve({kEmpty200}, seenB);
  THTTPSend http;
  http.SetProtocol("1.1");
  EXPECT_TRUE(http.HTTPMethod("GET", UrlOf(*a)));
  http.Headers().Clear();
  EXPECT_TRUE(http.HTTPMethod("GET", UrlOf(*b)));
  http.Headers().Clear();
  EXPECT_TRUE(http.HTTPMethod("GET", UrlOf(*a)));
  b->WaitIdle();
  EXPECT_EQ(a->Accepted(), 2);
  EXPECT_EQ(b->Accepted(), 1);
  std::lock_guard lock(seenB.Mutex);
  EXPECT_EQ(seenB.Heads.size(), 1u);
}

// --- cookies, abort, status texts ----------------------------------------------------------------

TEST(HTTPSendCookies, StoredOverwrittenByNameWithoutRegardToCaseAndSent) {
  TSeen seen;
  auto server = Serve({"HTTP/1.1 200 OK\r\nSet-Cookie: a=1; Path=/\r\nset-cookie: b = 2 \r\n"
                       "Content-Length: 0\r\n\r\n",
                       "HTTP/1.1 200 OK\r\nSet-Cookie: A=2\r\nContent-Length: 0\r\n\r\n",
                       "HTTP/1.1 200 OK\r\nSET-COOKIE: a=\r\nContent-Length: 0\r\n\r\n"},
                      seen);
  THTTPSend http;
  ASSERT_TRUE(http.HTTPMethod("GET", UrlOf(*server)));
  EXPECT_EQ(http.Cookies().Items(), (std::vector<std::string>{"a=1", "b=2"}));
  http.Headers().Clear();
  ASSERT_TRUE(http.HTTPMethod("GET", UrlOf(*server)));
  EXPECT_EQ(http.Cookies().Items(), (std::vector<std::string>{"A=2", "b=2"}));
  http.Headers().Clear();
  ASSERT_TRUE(http.HTTPMethod("GET", UrlOf(*server)));
  EXPECT_EQ(http.Cookies().Items(), (std::vector<std::string>{"a=", "b=2"}));
  server->WaitIdle(3);
  std::lock_guard lock(seen.Mutex);
  ASSERT_EQ(seen.Heads.size(), 3u);
  EXPECT_EQ(seen.Heads[0].find("Cookie:"), std::string::npos);
  EXPECT_NE(seen.Heads[1].find("\r\nCookie: a=1; b=2\r\n"), std::string::npos);
  EXPECT_NE(seen.Heads[2].find("\r\nCookie: A=2; b=2\r\n"), std::string::npos);
}

// Cookies are what a client keeps and sends on: none with a control byte, none past 4096 bytes,
// no more than 3000 of them (RFC 6265 section 6.1's minimums as ceilings, a reply with 15,000
// Set-Cookie lines read in one pass), and one set with Secure never over plain http.
TEST(HTTPSendCookies, BoundedCleanAndSecureOnesOnlyOverHttps) {
  std::string many = "HTTP/1.1 200 OK\r\n";
  for (int i = 0; i < 15000; ++i)
    many += "Set-Cookie: n" + std::to_string(i) + "=" + std::to_string(i) + "\r\n";
  many += "Content-Length: 0\r\n\r\n";
  TSeen seen;
  auto server =
      Serve({"HTTP/1.1 200 OK\r\nSet-Cookie: ctl=a\x7f\r\nSet-Cookie: t\tab=1\r\n"
             "Set-Cookie: big=" +
                 std::string(5000, 'x') +
                 "\r\nSet-Cookie: s=1; Path=/; Secure\r\n"
                 "Set-Cookie: p=2; HttpOnly\r\nContent-Length: 0\r\n\r\n",
             "HTTP/1.1 200 OK\r\nSet-Cookie: s=3; path=/\r\nContent-Length: 0\r\n\r\n", many},
            seen);
  THTTPSend http;
  ASSERT_TRUE(http.HTTPMethod("GET", UrlOf(*server)));
  EXPECT_EQ(http.Cookies().Items(), (std::vector<std::string>{"s=1", "p=2"}));
  http.Headers().Clear();
  // s is Secure: not over http.
  ASSERT_TRUE(http.HTTPMethod("GET", UrlOf(*server)));
  EXPECT_EQ(http.Cookies().Items(), (std::vector<std::string>{"s=3", "p=2"}));
  http.Headers().Clear();
  // Set again without Secure: it goes over http now.
  ASSERT_TRUE(http.HTTPMethod("GET", UrlOf(*server)));
  EXPECT_EQ(http.Cookies().Count(), THTTPSend::kMaxCookies);
  EXPECT_EQ(http.Cookies()[2], "n0=0");
  server->WaitIdle(3);
  std::lock_guard lock(seen.Mutex);
  ASSERT_EQ(seen.Heads.size(), 3u);
  EXPECT_NE(seen.Heads[1].find("\r\nCookie: p=2\r\n"), std::string::npos) << seen.Heads[1];
  EXPECT_NE(seen.Heads[2].find("\r\nCookie: s=3; p=2\r\n"), std::string::npos) << seen.Heads[2];
}

TEST(HTTPSendAbort, FromAStatusHookEndsTheCall) {
  auto server = std::make_unique<TScriptServer>([](TScriptConnection& c) {
    std::string head;
    if (!ReadHead(c, head)) return;
    c.Send("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\nfirst piece");
    c.Silent(10000);
  });
  THTTPSend http;
  http.SetTimeout(20000);
  http.Sock().SetHeartbeatRate(50);
  http.Sock().SetOnStatus([&http](TBlockSocket&, THookSocketReason Reason, const std::string&) {
    if (Reason == HR_ReadCount) http.Abort();
  });
  EXPECT_FALSE(http.HTTPMethod("GET", UrlOf(*server)));
  EXPECT_EQ(http.Sock().LastError(), 103);
  EXPECT_EQ(http.Sock().Socket(), -1);
}

TEST(HTTPSendStatus, CredentialsNeverAppearInStatusTexts) {
  TSeen seen;
  auto server = Serve({kEmpty200}, seen);
  std::vector<std::string> texts; // outlives the client, whose socket reports its close
  THTTPSend http;
  http.Sock().SetOnStatus([&texts](TBlockSocket&, THookSocketReason, const std::string& Value) {
    texts.push_back(Value);
  });
  ASSERT_TRUE(
      http.HTTPMethod("GET", "http://someone:s3cr3t@127.0.0.1:" + server->PortText() + "/"));
  EXPECT_FALSE(texts.empty());
  for (const std::string& text : texts) {
    EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << text;
    EXPECT_EQ(text.find(EncodeBase64("someone:s3cr3t")), std::string::npos) << text;
  }
}

// --- hostile servers -----------------------------------------------------------------------------

// Each scenario ends with a clear result code; none is timed, the socket's limits end them.
struct THostileCase {
  const char* Name;
  std::function<void(TScriptConnection&)> Play; // after the request head was read
  int Error;                                    // Sock().LastError() afterwards
  std::function<void(THTTPSend&)> Setup = [](THTTPSend&) {};
};

// Sends Piece again and again until the client is gone.
void Endless(TScriptConnection& c, const std::string& Start, const std::string& Piece) {
  if (!c.Send(Start)) return;
  while (c.Send(Piece)) {
  }
}

TEST(HTTPSendHostile, EveryMisbehaviourEndsWithAClearCode) {
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  const std::string chunked = ok + "Transfer-Encoding: chunked\r\n\r\n";
  const std::vector<THostileCase> cases = {
      {"a head that never ends", [&](TScriptConnection& c) { Endless(c, ok, "X-A: 1\r\n"); }, 105},
      {"a 1 GiB header line",
       [&](TScriptConnection& c) { Endless(c, ok + "X-Long: ", std::string(65536, 'a')); }, 105},
      {"a status line that never ends",
       [](TScriptConnection& c) { Endless(c, "HTTP/1.1 200 ", std::string(65536, 'a')); }, 105},
      {"empty lines forever instead of a status line",
       [](TScriptConnection& c) { Endless(c, "", std::string(4096, '\n')); }, 105},
      {"interim replies forever",
       [](TScriptConnection& c) { Endless(c, "", "HTTP/1.1 102 Processing\r\n\r\n"); }, 105},
      {"lone CRs forever in a header line",
       [&](TScriptConnection& c) { Endless(c, ok + "X-A: ", std::string(65536, '\r')); }, 105},
      {"an endless chunked body",
       [&](TScriptConnection& c) {
         Endless(c, chunked, "400\r\n" + std::string(1024, 'c') + "\r\n");
       },
       105, [](THTTPSend& h) { h.SetMaxDocumentSize(1 << 20); }},
      {"an endless body delimited by the close",
       [&](TScriptConnection& c) { Endless(c, ok + "\r\n", std::string(65536, 'u')); }, 105,
       [](THTTPSend& h) { h.SetMaxDocumentSize(1 << 20); }},
      {"a Content-Length beyond the document ceiling",
       [&](TScriptConnection& c) {
         Endless(c, ok + "Content-Length: 1073741825\r\n\r\n", std::string(65536, 'd'));
       },
       105},
      {"a chunk-size line that never ends",
       [&](TScriptConnection& c) { Endless(c, chunked + "1", std::string(65536, '0')); }, 105},
      {"a chunk size beyond 64 bits",
       [&](TScriptConnection& c) {
         c.Send(chunked + "10000000000000000\r\n");
         c.Silent(5000);
       },
       22},
      {"a negative chunk size",
       [&](TScriptConnection& c) {
         c.Send(chunked + "-5\r\nabcde\r\n0\r\n\r\n");
         c.Silent(5000);
       },
       22},
      {"a chunk size that is not hexadecimal",
       [&](TScriptConnection& c) {
         c.Send(chunked + "zz\r\nabcde\r\n0\r\n\r\n");
         c.Silent(5000);
       },
       22},
      {"chunk data longer than its size",
       [&](TScriptConnection& c) {
         c.Send(chunked + "2\r\nabcde\r\n0\r\n\r\n");
         c.Silent(5000);
       },
       22},
      {"a negative Content-Length",
       [&](TScriptConnection& c) {
         c.Send(ok + "Content-Length: -1\r\n\r\nabc");
         c.Silent(5000);
       },
       22},
      {"a Content-Length beyond 64 bits",
       [&](TScriptConnection& c) {
         c.Send(ok + "Content-Length: 99999999999999999999\r\n\r\nabc");
         c.Silent(5000);
       },
       22},
      {"two Content-Lengths that disagree",
       [&](TScriptConnection& c) {
         c.Send(ok + "Content-Length: 3\r\nContent-Length: 4\r\n\r\nabcd");
         c.Silent(5000);
       },
       22},
      {"a Content-Length larger than what comes, then silence",
       [&](TScriptConnection& c) {
         c.Send(ok + "Content-Length: 100\r\n\r\nabc");
         c.Silent(10000);
       },
       110},
      {"a Content-Length larger than what comes, then the close",
       [&](TScriptConnection& c) { c.Send(ok + "Content-Length: 100\r\n\r\nabc"); }, 104},
      {"a status line trickled one byte per second",
       [](TScriptConnection& c) { c.SendPieces("HTTP/1.1 200 OK\r\n\r\n", 1, 1, 1000); }, 110},
      {"a head trickled one byte per second",
       [&](TScriptConnection& c) { c.SendPieces(ok + "X-A: 123456789\r\n\r\n", 1, 1, 1000); }, 110},
      {"a body trickled one byte per second",
       [&](TScriptConnection& c) {
         c.Send(ok + "Content-Length: 100\r\n\r\n");
         c.SendPieces(std::string(100, 'b'), 1, 1, 1000);
       },
       110},
  };
  for (const THostileCase& row : cases) {
    SCOPED_TRACE(row.Name);
    auto server = std::make_unique<TScriptServer>([&row](TScriptConnection& c) {
      std::string head;
      if (ReadHead(c, head)) row.Play(c);
    });
    THTTPSend http;
    http.SetTimeout(1500);
    http.SetProtocol("1.1");
    row.Setup(http);
    EXPECT_FALSE(http.HTTPMethod("GET", UrlOf(*server)));
    EXPECT_EQ(http.Sock().LastError(), row.Error);
    // The connection is gone: nothing left of the reply can be read as the next one.
    EXPECT_EQ(http.Sock().Socket(), -1);
    EXPECT_LE(http.Document().Size(), int64_t{1} << 20);
  }
}

} // namespace
} // namespace netloom
