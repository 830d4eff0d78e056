// TTransferControl: one job of HTTP requests, seen from another thread. The job's thread
// attaches each THTTPSend it runs; any thread may cancel the job, which cancels the request in
// hand at once (THTTPSend::Cancel) and every request attached after, and may read how far the
// request in hand has come: bytes sent of the request body's size, then bytes received of the
// reply's Content-Length, as the socket's status hook counts them on the job's thread. A window
// reads it on a timer of its own: the job never waits for the window, and a send that blocks
// leaves the count where the last bytes left it.
//
//   auto control = std::make_shared<TTransferControl>();
//   std::thread worker([control] {
//     THTTPSend http;
//     control->Attach(http);
//     http.HTTPMethod("POST", url);
//     control->Detach(http);
//   });
//   ... control->Progress() ...   // from the window's thread, every 100 ms
//   ... control->Cancel();        // from the window's thread
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace netloom {

class THTTPSend;

// How far one request has come.
struct TTransferProgress {
  int64_t Sent = 0;         // bytes of the request sent, its head included, at most SendSize
  int64_t SendSize = 0;     // the request body's size
  bool Receiving = false;   // the request is out; the reply is coming
  int64_t Received = 0;     // bytes of the reply read, its head included
  int64_t ReceiveSize = -1; // the reply body's Content-Length; -1 until it is known
};

class TTransferControl {
public:
  // On the job's thread, before HTTPMethod: HTTP is the request in hand (its socket's status
  // hook is taken over). Attached after a Cancel, it is cancelled at once.
  void Attach(THTTPSend& HTTP);
  // On the job's thread, before HTTP goes.
  void Detach(THTTPSend& HTTP);
  // From any thread: ends the request in hand and every one attached later.
  void Cancel();
  bool Cancelled() const { return FCancelled; }

  // From any thread: the request in hand as far as it has come; all 0 before the first one.
  TTransferProgress Progress() const;

private:
  void Count(THTTPSend& HTTP, bool Reading);

  mutable std::mutex FLock; // guards FHTTP against a Cancel while it changes, and FProgress
  THTTPSend* FHTTP = nullptr;
  std::atomic<bool> FCancelled{false};
  TTransferProgress FProgress;
};

} // namespace netloom
