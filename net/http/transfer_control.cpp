#include "net/http/transfer_control.h"

#include <algorithm>

#include "net/http/http_send.h"

namespace netloom {

void TTransferControl::Attach(THTTPSend& HTTP) {
  FProgress = TTransferProgress{};
  TStream* input = HTTP.InputStream();
  FProgress.SendSize = input != nullptr ? input->Size() : HTTP.Document().Size();
  FLastReport = {};
  HTTP.Sock().SetOnStatus(
      [this, &HTTP](TBlockSocket&, THookSocketReason Reason, const std::string&) {
        if (Reason == HR_WriteCount || Reason == HR_ReadCount) Report(HTTP, Reason == HR_ReadCount);
      });
  const std::lock_guard<std::mutex> lock(FLock);
  FHTTP = &HTTP;
  if (FCancelled) HTTP.Cancel();
}

void TTransferControl::Detach(THTTPSend& HTTP) {
  {
    const std::lock_guard<std::mutex> lock(FLock);
    if (FHTTP == &HTTP) FHTTP = nullptr;
  }
  HTTP.Sock().SetOnStatus(nullptr);
}

void TTransferControl::Cancel() {
  FCancelled = true;
  const std::lock_guard<std::mutex> lock(FLock);
  if (FHTTP != nullptr) FHTTP->Cancel();
}

void TTransferControl::Report(THTTPSend& HTTP, bool Reading) {
  if (!FOnProgress) return;
  const bool replyBegins = Reading && !FProgress.Receiving;
  FProgress.Receiving = FProgress.Receiving || Reading;
  FProgress.Sent = std::min(HTTP.Sock().SendCounter(), FProgress.SendSize);
  FProgress.Received = HTTP.Sock().RecvCounter();
  FProgress.ReceiveSize = HTTP.DownloadSize() > 0 ? HTTP.DownloadSize() : -1;
  const auto now = std::chrono::steady_clock::now();
  if (!replyBegins && now - FLastReport < FInterval) return;
  FLastReport = now;
  FOnProgress(FProgress);
}

} // namespace netloom
