#include "tests/support/stalling_server.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace netloom_test {

namespace {

using TClock = std::chrono::steady_clock;

// Waits until Done() holds (true) or TimeoutMs passed.
template <class TDone>
bool WaitFor(TDone Done, int TimeoutMs) {
  const auto deadline = TClock::now() + std::chrono::milliseconds(TimeoutMs);
  while (!Done()) {
    if (TClock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// One read of at most Count bytes, waiting up to 100 ms: the count, 0 when nothing came, -1 at
// the client's end of stream or reset.
int64_t ReadSome(int Fd, char* Into, size_t Count) {
  pollfd entry{Fd, POLLIN, 0};
  if (::poll(&entry, 1, 100) <= 0) return 0;
  const ssize_t got = ::recv(Fd, Into, Count, 0);
  if (got > 0) return got;
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return 0;
  return -1;
}

} // namespace

TStallingServer::TStallingServer(TStallMode Mode, std::string ReplyBody)
    : FMode(Mode), FReplyBody(std::move(ReplyBody)),
      FServer([this](TScriptConnection& Connection) { Run(Connection); }, "127.0.0.1", 1) {}

bool TStallingServer::WaitStalled(int TimeoutMs) const {
  return WaitFor([this] { return FStalled.load(); }, TimeoutMs);
}

bool TStallingServer::WaitClientGone(int TimeoutMs) const {
  return WaitFor([this] { return FClientGone.load(); }, TimeoutMs);
}

void TStallingServer::Run(TScriptConnection& Connection) {
  const int fd = Connection.Fd();
  // A small receive buffer, fixed: the kernel would otherwise let it grow to megabytes, and the
  // client's send would block only once those were full.
  const int small = 64 * 1024;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  std::vector<char> buffer(64 * 1024);
  std::string head;
  int64_t total = 0;
  const auto gone = [this, &total] {
    FBytesInAll = total;
    FClientGone = true;
  };
  // The head, a byte at a time, so that no body byte is taken with it.
  while (!head.ends_with("\r\n\r\n")) {
    if (FStopping) return;
    const int64_t got = ReadSome(fd, buffer.data(), 1);
    if (got < 0) return gone();
    if (got == 1) head += buffer[0];
  }
  total = static_cast<int64_t>(head.size());
  const size_t at = head.find("\r\nContent-Length: ");
  const int64_t length = at == std::string::npos ? 0 : std::stoll(head.substr(at + 18));
  int64_t body = 0;
  const auto readBody = [&](int64_t Upto, int PauseMs) {
    while (body < Upto) {
      if (FStopping) return false;
      const auto want = static_cast<size_t>(std::min<int64_t>(Upto - body, 64 * 1024));
      const int64_t got = ReadSome(fd, buffer.data(), want);
      if (got < 0) return false;
      body += got;
      total += got;
      if (PauseMs > 0 && got > 0) std::this_thread::sleep_for(std::chrono::milliseconds(PauseMs));
    }
    return true;
  };
  if (!readBody(FMode == SM_StopReading ? std::min<int64_t>(length, 64 * 1024) : length, 0))
    return gone();
  // Still once the unread queue has not grown for 600 ms: the client's send is blocked by then,
  // not just slow (a sanitizer build reads its file slowly).
  int queued = -1;
  for (int same = 0; same < 2 && !FStopping;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int now = 0;
    ::ioctl(fd, FIONREAD, &now);
    same = now == queued ? same + 1 : 0;
    queued = now;
  }
  FBytesAtStall = total + queued;
  FStalled = true;
  while (FNext == kHold && !FStopping)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (FNext == kRelease) {
    // 64 KiB every 5 ms: a few MiB take a second or so.
    if (!readBody(length, 5)) return gone();
    FWhole = true;
    Connection.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(FReplyBody.size()) +
                    "\r\nConnection: close\r\n\r\n" + FReplyBody);
  }
  while (!FStopping) {
    const int64_t got = ReadSome(fd, buffer.data(), buffer.size());
    if (got < 0) break;
    total += got;
  }
  gone();
}

} // namespace netloom_test
