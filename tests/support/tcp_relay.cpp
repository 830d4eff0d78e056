/*
 * Carries loopback TCP connections to one target port, with a thread that accepts and a further
 * thread for each connection. AcceptLoop polls the listening sockets and a wake pipe, records each
 * client it accepts and starts Pass, which connects to the target and copies bytes both ways.
 * FMutex guards the connection records, the set of open descriptors, the open count and the
 * trickle settings, while FHeld is atomic and read without it. The destructor ends the accept
 * thread first, then shuts down the open sockets so that the Pass threads it joins can finish.
 */
#include "tests/support/tcp_relay.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace netloom_test {

namespace {

sockaddr_in Loopback(int Port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(Port));
  return address;
}

std::string SystemError(const std::string& What) {
  return What + ": " + std::strerror(errno);
}

} // namespace

TTcpRelay::TTcpRelay(const std::vector<int>& Ports, int TargetPort) : FTargetPort(TargetPort) {
  if (::pipe2(FWake, O_CLOEXEC) != 0) {
    FError = SystemError("pipe");
    return;
  }
  for (const int port : Ports) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in address = Loopback(port);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 8) != 0) {
      // The message is built before close, which could overwrite errno. Sockets of earlier ports
      // stay in FListeners for the destructor to close.
      FError = SystemError("listen on 127.0.0.1:" + std::to_string(port));
      if (fd >= 0) ::close(fd);
      return;
    }
    FListeners.emplace_back(port, fd);
  }
  // Started last: the loop reads FListeners without a lock, so the vector must not change from
  // here on.
  FAcceptThread = std::thread([this] { AcceptLoop(); });
}

TTcpRelay::~TTcpRelay() {
  if (FAcceptThread.joinable()) {
    (void)!::write(FWake[1], "x", 1);
    FAcceptThread.join();
  }
  {
    // A shutdown wakes a Pass thread blocked in poll, recv or send, yet leaves closing the
    // descriptor to that thread. The lock has to be released before the joins, because Pass takes
    // it on its way out.
    std::lock_guard lock(FMutex);
    for (const int fd : FOpenFds)
      ::shutdown(fd, SHUT_RDWR);
  }
  for (std::thread& thread : FThreads)
    thread.join();
  for (const auto& listener : FListeners)
    ::close(listener.second);
  for (const int fd : FWake)
    if (fd >= 0) ::close(fd);
}

void TTcpRelay::SetTrickle(size_t Bytes, int PauseMs) {
  std::lock_guard lock(FMutex);
  FTrickle = Bytes;
  FPauseMs = PauseMs;
}

void TTcpRelay::WaitIdle(int TimeoutMs) {
  std::unique_lock lock(FMutex);
  // The wait gives up FMutex meanwhile, which Pass needs to lower FOpen. A timeout is not reported
  // to the caller.
  FIdle.wait_for(lock, std::chrono::milliseconds(TimeoutMs), [this] { return FOpen == 0; });
}

std::vector<std::pair<int, std::string>> TTcpRelay::TakeConnections() {
  std::lock_guard lock(FMutex);
  return std::exchange(FConnections, {});
}

void TTcpRelay::AcceptLoop() {
  std::vector<pollfd> watched;
  for (const auto& listener : FListeners)
    watched.push_back({listener.second, POLLIN, 0});
  // The pipe goes last, so that watched[i] belongs to FListeners[i] and back() is the pipe.
  watched.push_back({FWake[0], POLLIN, 0});
  for (;;) {
    if (::poll(watched.data(), watched.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (watched.back().revents != 0) return;
    for (size_t i = 0; i < FListeners.size(); ++i) {
      if ((watched[i].revents & POLLIN) == 0) continue;
      const int client = ::accept4(watched[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::lock_guard lock(FMutex);
      FConnections.emplace_back(FListeners[i].first, std::string());
      // Counted before the thread exists, so WaitIdle cannot see zero between the accept and the
      // start of Pass.
      ++FOpen;
      FOpenFds.insert(client);
      FThreads.emplace_back([this, client, index = FConnections.size() - 1, trickle = FTrickle,
                             pause = FPauseMs] { Pass(client, index, trickle, pause); });
    }
  }
}

// Passes bytes both ways until both sides have closed; a side's end of data is passed on as a
// half close.
void TTcpRelay::Pass(int Client, size_t Index, size_t Trickle, int PauseMs) {
  const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in target = Loopback(FTargetPort);
  if (server >= 0) {
    std::lock_guard lock(FMutex);
    FOpenFds.insert(server);
  }
  // Without the server the client is just closed.
  bool serverOpen = server >= 0 && ::connect(server, reinterpret_cast<const sockaddr*>(&target),
                                             sizeof target) == 0;
  bool clientOpen = serverOpen;
  char buffer[16384];
  while (clientOpen || serverOpen) {
    // A held relay leaves the server's bytes unread, and looks again a little later.
    const bool held = FHeld;
    // poll ignores an entry whose descriptor is negative, which is how an ended or held side is
    // left out.
    pollfd watched[2] = {{clientOpen ? Client : -1, POLLIN, 0},
                         {serverOpen && !held ? server : -1, POLLIN, 0}};
    if (::poll(watched, 2, held ? 20 : -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    bool failed = false;
    for (int side = 0; side < 2 && !failed; ++side) {
      if (watched[side].revents == 0) continue;
      const int from = side == 0 ? Client : server;
      const int to = side == 0 ? server : Client;
      const bool trickled = side == 1 && Trickle > 0;
      // With a Trickle of 512, 1300 waiting bytes go out as 512, 512 and 276, each followed by the
      // pause.
      const size_t room = trickled ? std::min(Trickle, sizeof buffer) : sizeof buffer;
      const ssize_t got = ::recv(from, buffer, room, 0);
      if (got < 0) {
        failed = errno != EINTR;
        continue;
      }
      if (got == 0) {
        ::shutdown(to, SHUT_WR);
        (side == 0 ? clientOpen : serverOpen) = false;
        continue;
      }
      if (side == 0) {
        std::lock_guard lock(FMutex);
        std::string& first = FConnections[Index].second;
        // If the first read brings 4 bytes and the next 100, the record takes 4 and then 2.
        if (first.size() < kFirstBytes)
          first.append(buffer, std::min(static_cast<size_t>(got), kFirstBytes - first.size()));
      }
      for (ssize_t sent = 0; sent < got && !failed;) {
        // send may take only part of the bytes. MSG_NOSIGNAL turns a closed receiver into an error
        // here instead of a SIGPIPE for the process.
        const ssize_t n = ::send(to, buffer + sent, static_cast<size_t>(got - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        failed = n <= 0;
        if (!failed) sent += n;
      }
      if (trickled) std::this_thread::sleep_for(std::chrono::milliseconds(PauseMs));
    }
    if (failed) break;
  }
  std::lock_guard lock(FMutex);
  // Erased and closed under one lock, so the destructor cannot shut down a number the system has
  // meanwhile given to another socket.
  for (const int fd : {Client, server}) {
    if (fd < 0) continue;
    FOpenFds.erase(fd);
    ::close(fd);
  }
  --FOpen;
  FIdle.notify_all();
}

} // namespace netloom_test
