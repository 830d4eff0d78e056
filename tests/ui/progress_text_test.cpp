// The progress texts of the windows' bars and titles, and the bar's fill, without a window.
#include <string>

#include <gtest/gtest.h>

#include "ui/progress_text.h"

namespace ui {
namespace {

constexpr int64_t KiB = 1024;
constexpr int64_t MiB = 1024 * 1024;

TEST(TransferProgress, SendingThenReceivingInKiBOrMiBWithTheFill) {
  struct Case {
    netloom::TTransferProgress Progress;
    std::string Text;
    double Fraction;
  };
  const Case cases[] = {
      {{0, 300 * KiB, false, 0, -1}, "送信中 0 / 300 KiB", 0.0},
      // A started kibibyte counts: one byte is not "0".
      {{1, 300 * KiB, false, 0, -1}, "送信中 1 / 300 KiB", 1.0 / (300 * KiB)},
      {{150 * KiB, 300 * KiB, false, 0, -1}, "送信中 150 / 300 KiB", 0.5},
      // From 10 MiB on, both numbers in MiB with one decimal.
      {{512 * KiB, 16 * MiB, false, 0, -1}, "送信中 0.5 / 16.0 MiB", 1.0 / 32},
      // A request without a body is sent whole at once.
      {{0, 0, false, 0, -1}, "送信中 0 / 0 KiB", 1.0},
      {{300 * KiB, 300 * KiB, true, 2 * KiB, 10 * KiB}, "受信中 2 / 10 KiB", 0.2},
      // The head counts among the bytes received; the fill stops at full.
      {{300 * KiB, 300 * KiB, true, 11 * KiB, 10 * KiB}, "受信中 11 / 10 KiB", 1.0},
      // No Content-Length: the bytes alone, and a bar that cannot tell how far.
      {{300 * KiB, 300 * KiB, true, 3 * KiB, -1}, "受信中 3 KiB", -1.0},
      {{300 * KiB, 300 * KiB, true, 20 * MiB, -1}, "受信中 20.0 MiB", -1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(TransferProgressText(c.Progress), c.Text);
    EXPECT_DOUBLE_EQ(TransferProgressFraction(c.Progress), c.Fraction);
  }
}

TEST(MessageProgress, WhichMessageOfHowManyAndItsBytes) {
  EXPECT_EQ(MessageProgressText(2, 5, 40 * KiB, 120 * KiB), "2 / 5 (40 / 120 KiB)");
  EXPECT_EQ(MessageProgressText(1, 1, 0, 1), "1 / 1 (0 / 1 KiB)");
  EXPECT_EQ(MessageProgressText(7, 9, 5 * MiB, 12 * MiB), "7 / 9 (5.0 / 12.0 MiB)");
}

} // namespace
} // namespace ui
