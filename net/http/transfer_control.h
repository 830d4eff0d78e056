// TTransferControl: one job of HTTP requests, seen from another thread. The job's thread
// attaches each THTTPSend it runs; any thread may cancel the job, which cancels the request in
// hand at once (THTTPSend::Cancel) and every request attached after. The job's progress, bytes
// sent of the request's size and then bytes received of the reply's Content-Length, is reported
// from the socket's status hook on the job's thread, at most once per interval.
//
//   auto control = std::make_shared<TTransferControl>();
//   control->SetOnProgress([](const TTransferProgress& P) { /* post it to the window */ });
//   std::thread worker([control] {
//     THTTPSend http;
//     control->Attach(http);
//     http.HTTPMethod("POST", url);
//     control->Detach(http);
//   });
//   ... control->Cancel();   // from the window's thread
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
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

using TTransferEvent = std::function<void(const TTransferProgress& Progress)>;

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

  // Called on the job's thread as bytes go and come: at most once per Interval, and at once when
  // the reply begins. Set before the job starts.
  void SetOnProgress(TTransferEvent Value,
                     std::chrono::milliseconds Interval = std::chrono::milliseconds(100)) {
    FOnProgress = std::move(Value);
    FInterval = Interval;
  }

private:
  void Report(THTTPSend& HTTP, bool Reading);

  std::mutex FLock; // guards FHTTP against a Cancel while it is attached or detached
  THTTPSend* FHTTP = nullptr;
  std::atomic<bool> FCancelled{false};
  TTransferEvent FOnProgress;
  std::chrono::milliseconds FInterval{100};
  std::chrono::steady_clock::time_point FLastReport;
  TTransferProgress FProgress;
};

} // namespace netloom
