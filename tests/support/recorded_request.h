// What the tests of the HTTP posters share to record one request on a scripted loopback server:
// the head up to its empty line and the body Content-Length announces, and a plain 200 reply.
//
//   netloom_test::TRecordedRequest seen;
//   auto server = netloom_test::ServeRecording(netloom_test::OkReply("done"), seen);
//   ... post to "http://127.0.0.1:" + server->PortText() + "/" ...
//   server->WaitIdle();
//   std::lock_guard lock(seen.Mutex);
//   EXPECT_EQ(netloom_test::BoundaryOf(seen.Head), ...);
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "tests/support/script_server.h"

namespace netloom_test {

// What the server saw of one request: the head up to and including its empty line, byte for
// byte, and the body bytes after it.
struct TRecordedRequest {
  std::mutex Mutex;
  std::string Head;
  std::string Body;
};

// The body length a request head announces in its Content-Length line (0 without one).
inline size_t AnnouncedLength(const std::string& Head) {
  const size_t at = Head.find("\r\nContent-Length: ");
  return at == std::string::npos ? 0 : std::stoul(Head.substr(at + 18));
}

// The multipart boundary of a head's Content-Type line (the posters' boundaries are 25 bytes).
inline std::string BoundaryOf(const std::string& Head) {
  const std::string key = "boundary=";
  const size_t at = Head.find(key);
  return at == std::string::npos ? "" : Head.substr(at + key.size(), 25);
}

// "HTTP/1.1 200 OK" with Body and its length.
inline std::string OkReply(const std::string& Body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(Body.size()) + "\r\n\r\n" + Body;
}

// A server that records each request into Seen (the last one stays) and answers it with Reply.
inline std::unique_ptr<TScriptServer> ServeRecording(std::string Reply, TRecordedRequest& Seen) {
  return std::make_unique<TScriptServer>([Reply = std::move(Reply), &Seen](TScriptConnection& c) {
    std::string head, body, byte;
    while (!head.ends_with("\r\n\r\n")) {
      if (!c.ReadBytes(byte, 1)) return;
      head += byte;
    }
    c.ReadBytes(body, AnnouncedLength(head));
    {
      std::lock_guard lock(Seen.Mutex);
      Seen.Head = head;
      Seen.Body = body;
    }
    c.Send(Reply);
  });
}

} // namespace netloom_test
