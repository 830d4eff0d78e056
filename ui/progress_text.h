// The words and numbers of a job's progress, as the windows show them in their progress bar and
// their title; no toolkit, so that they are tested without a display.
//
//   送信中 12 / 300 KiB     the request body going out, of its size
//   受信中 3 / 10 KiB       the reply coming, of its Content-Length
//   受信中 3 KiB            the reply coming, its length unknown
//   2 / 5 (40 / 120 KiB)   the mail receiver: message 2 of 5, 40 KiB of its 120
//
// Sizes are in KiB rounded up (a started kibibyte counts, so that 1 byte is not "0"); from
// 10 MiB on, a pair is in MiB with one decimal, both numbers in the larger one's unit.
#pragma once

#include <cstdint>
#include <string>

#include "net/http/transfer_control.h"

namespace ui {

// "12 / 300 KiB", or "12 KiB" when Total is below 0.
std::string ByteCountText(int64_t Done, int64_t Total);
std::string TransferProgressText(const netloom::TTransferProgress& Progress);
// The bar's fill from 0 to 1; below 0 when the end is unknown (a reply without Content-Length).
double TransferProgressFraction(const netloom::TTransferProgress& Progress);
std::string MessageProgressText(int Message, int Count, int64_t Received, int64_t Size);
// The window's title during a job: "Title — Text".
std::string ProgressTitle(const std::string& Title, const std::string& Text);

} // namespace ui
