// A loopback HTTP server for uploads that go wrong on purpose, for the posters' window and
// program tests: it reads the request head, then
//   SM_StopReading  reads the first 64 KiB of the body and stops reading, so that the client's
//                   send blocks once the kernel's buffers are full;
//   SM_NeverAnswer  reads the whole request (Content-Length) and says nothing.
// Once stalled it tells how many bytes it holds (read, and queued unread in its receive buffer:
// the most that may ever reach it). Then the test either releases it (it reads the rest in
// pieces with pauses, so that a progress display has something to show, and answers 200 with
// ReplyBody), or lets it drain (it reads until the client's end of stream or reset, and counts
// every byte that came).
//
//   netloom_test::TStallingServer server(netloom_test::SM_StopReading);
//   ... post a 4 MiB file to server.URL() ...
//   ASSERT_TRUE(server.WaitStalled());
//   ... cancel ...
//   server.Drain();
//   ASSERT_TRUE(server.WaitClientGone());
//   EXPECT_LE(server.BytesInAll(), server.BytesAtStall());
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "tests/support/script_server.h"

namespace netloom_test {

enum TStallMode : int { SM_StopReading, SM_NeverAnswer };

class TStallingServer {
public:
  explicit TStallingServer(TStallMode Mode, std::string ReplyBody = "done");
  // Ends the script wherever it is.
  ~TStallingServer() { FStopping = true; }
  TStallingServer(const TStallingServer&) = delete;
  TStallingServer& operator=(const TStallingServer&) = delete;

  std::string URL() const { return "http://127.0.0.1:" + FServer.PortText() + "/post"; }
  bool Stalled() const { return FStalled; }
  bool ClientGone() const { return FClientGone; }
  // Waits until the server holds still (true), or TimeoutMs passed.
  bool WaitStalled(int TimeoutMs = 20000) const;
  // Request bytes, head included, that had reached the server when it stalled.
  int64_t BytesAtStall() const { return FBytesAtStall; }
  // Reads the rest of the request slowly and answers.
  void Release() { FNext = kRelease; }
  // Reads until the client's end of stream or reset, and answers nothing.
  void Drain() { FNext = kDrain; }
  // Waits until the client closed or reset the connection (true), or TimeoutMs passed.
  bool WaitClientGone(int TimeoutMs = 10000) const;
  // Request bytes, head included, that reached the server in all.
  int64_t BytesInAll() const { return FBytesInAll; }
  // Whether the server read the whole request it was announced (after a Release).
  bool GotWholeRequest() const { return FWhole; }

private:
  static constexpr int kHold = 0;
  static constexpr int kRelease = 1;
  static constexpr int kDrain = 2;

  void Run(TScriptConnection& Connection);

  TStallMode FMode;
  std::string FReplyBody;
  std::atomic<int> FNext{kHold};
  std::atomic<bool> FStopping{false};
  std::atomic<bool> FStalled{false};
  std::atomic<bool> FClientGone{false};
  std::atomic<bool> FWhole{false};
  std::atomic<int64_t> FBytesAtStall{0};
  std::atomic<int64_t> FBytesInAll{0};
  TScriptServer FServer; // last: its scripts use the fields above
};

} // namespace netloom_test
