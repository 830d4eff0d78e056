/*
 * Turns byte counts into text and a bar fraction, taking the request's counts until Receiving is
 * set and the reply's from then on.
 */
#include "ui/progress_text.h"

#include <algorithm>
#include <cstdio>

namespace ui {

namespace {

constexpr int64_t kKiB = 1024;
constexpr int64_t kMiB = 1024 * 1024;

// Adding 1023 before the division rounds up: 1025 bytes give 2, 0 stays 0, and a negative count is
// taken as 0.
std::string KiB(int64_t Bytes) {
  return std::to_string((std::max<int64_t>(Bytes, 0) + kKiB - 1) / kKiB);
}

std::string MiB(int64_t Bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(Bytes) / kMiB);
  return text;
}

} // namespace

std::string ByteCountText(int64_t Done, int64_t Total) {
  // The larger number picks the unit for both: 512 KiB of 20 MiB reads "0.5 / 20.0 MiB".
  const bool large = std::max(Done, Total) >= 10 * kMiB;
  const auto number = [large](int64_t Bytes) { return large ? MiB(Bytes) : KiB(Bytes); };
  const char* unit = large ? " MiB" : " KiB";
  if (Total < 0) return number(Done) + unit;
  return number(Done) + " / " + number(Total) + unit;
}

std::string TransferProgressText(const netloom::TTransferProgress& Progress) {
  if (!Progress.Receiving) return "送信中 " + ByteCountText(Progress.Sent, Progress.SendSize);
  return "受信中 " + ByteCountText(Progress.Received, Progress.ReceiveSize);
}

double TransferProgressFraction(const netloom::TTransferProgress& Progress) {
  const auto part = [](int64_t Done, int64_t Total) {
    // An empty body counts as complete, which also avoids dividing by zero; Done beyond Total is
    // held at 1.0.
    return Total <= 0 ? 1.0 : std::clamp(static_cast<double>(Done) / Total, 0.0, 1.0);
  };
  if (!Progress.Receiving) return part(Progress.Sent, Progress.SendSize);
  // Tested before part is called, which would show an unknown length as a full bar.
  if (Progress.ReceiveSize < 0) return -1.0;
  return part(Progress.Received, Progress.ReceiveSize);
}

std::string MessageProgressText(int Message, int Count, int64_t Received, int64_t Size) {
  return std::to_string(Message) + " / " + std::to_string(Count) + " (" +
         ByteCountText(Received, Size) + ")";
}

std::string ProgressTitle(const std::string& Title, const std::string& Text) {
  return Title + " — " + Text;
}

} // namespace ui
