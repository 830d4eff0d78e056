// TWaitClock: the time rule of one blocking operation of the socket layer (a line read, an exact
// count, a TLS handshake). Each wait inside the operation either gets the whole time-out again
// (the per-wait rule: a peer that sends a byte now and then keeps the operation alive), or only
// what is left of it since the operation began (the total rule: the operation ends in time
// however the peer doles out its bytes). The clock is read first when the operation has to wait:
// a line served from the buffer costs no clock reading, and the work before the first wait is
// bounded by what is already buffered.
#pragma once

#include <algorithm>
#include <chrono>

namespace netloom {

class TWaitClock {
public:
  using TClock = std::chrono::steady_clock;

  // Timeout in milliseconds; -1 waits without limit, 0 polls once.
  TWaitClock(int Timeout, bool Total) : FTimeout(Timeout), FTotal(Total) {}

  // The longest the next wait may take: -1 for no limit, else 0 or more.
  int NextWait() const {
    if (FTimeout < 0) return -1;
    if (!FTotal) return FTimeout;
    if (!FStarted) {
      FStart = TClock::now();
      FStarted = true;
      return FTimeout;
    }
    return static_cast<int>(std::max<long long>(FTimeout - Elapsed(FStart), 0));
  }

  // Whole milliseconds since Since, on the monotonic clock.
  static long long Elapsed(TClock::time_point Since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - Since).count();
  }

private:
  int FTimeout;
  bool FTotal;
  mutable bool FStarted = false;
  mutable TClock::time_point FStart;
};

} // namespace netloom
