/*
 * Carries progress and cancellation between the thread that runs a request and other threads.
 * Attach hooks the client's socket so that read and write events run Count, which updates
 * FProgress under FLock; Progress returns a copy. Detach must run before the client is destroyed,
 * since FHTTP and the hook refer to it.
 */
#include "net/http/transfer_control.h"

#include <algorithm>

#include "net/http/http_send.h"

namespace netloom {

void TTransferControl::Attach(THTTPSend& HTTP) {
  TStream* input = HTTP.InputStream();
  const int64_t size = input != nullptr ? input->Size() : HTTP.Document().Size();
  HTTP.Sock().SetOnStatus(
      [this, &HTTP](TBlockSocket&, THookSocketReason Reason, const std::string&) {
        if (Reason == HR_WriteCount || Reason == HR_ReadCount) Count(HTTP, Reason == HR_ReadCount);
      });
  const std::lock_guard<std::mutex> lock(FLock);
  FProgress = TTransferProgress{};
  FProgress.SendSize = size;
  FHTTP = &HTTP;
  if (FCancelled) HTTP.Cancel();
}

void TTransferControl::Detach(THTTPSend& HTTP) {
  // The last count: a reply read whole in the packet that brought its head reported its length
  // only once the call had read its head.
  if (HTTP.Sock().RecvCounter() > 0) Count(HTTP, true);
  {
    const std::lock_guard<std::mutex> lock(FLock);
    if (FHTTP == &HTTP) FHTTP = nullptr;
  }
  HTTP.Sock().SetOnStatus(nullptr);
}

void TTransferControl::Cancel() {
  // Set before the lock is taken: if no client is attached yet, the next Attach finds the flag, so
  // neither order loses the cancel.
  FCancelled = true;
  const std::lock_guard<std::mutex> lock(FLock);
  if (FHTTP != nullptr) FHTTP->Cancel();
}

TTransferProgress TTransferControl::Progress() const {
  const std::lock_guard<std::mutex> lock(FLock);
  return FProgress;
}

void TTransferControl::Count(THTTPSend& HTTP, bool Reading) {
  const int64_t sent = HTTP.Sock().SendCounter();
  const int64_t received = HTTP.Sock().RecvCounter();
  const int64_t length = HTTP.DownloadSize();
  const std::lock_guard<std::mutex> lock(FLock);
  FProgress.Receiving = FProgress.Receiving || Reading;
  // The counter includes the head, so 1200 bytes sent for a 1000-byte body show as 1000.
  FProgress.Sent = std::min(sent, FProgress.SendSize);
  FProgress.Received = received;
  FProgress.ReceiveSize = length > 0 ? length : -1;
}

} // namespace netloom
