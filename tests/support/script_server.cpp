/*
 * Runs a script for each accepted loopback connection, on bare system calls. AcceptLoop gives
 * every connection a thread in RunScript, which wraps the socket in a TScriptConnection and calls
 * the script; what the script reads by line or until close is recorded in the server under FMutex.
 * Waits for input also poll a wake pipe, which Stop makes readable for good. The destructor stops,
 * joins the threads and only then closes the descriptors they poll. TUnansweredPort stands apart:
 * it fills a listener's queue and tests whether a further connection goes unanswered.
 */
#include "script_server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <random>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace netloom_test {

namespace {

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Milliseconds left of a deadline; -1 stays "no limit".
int Remaining(int64_t Deadline) {
  if (Deadline < 0) return -1;
  // A deadline already passed gives 0, since poll would take a negative number as no limit.
  int64_t left = Deadline - NowMs();
  return left > 0 ? static_cast<int>(left) : 0;
}

} // namespace

// --- connection ----------------------------------------------------------------------------------

TScriptConnection::TScriptConnection(TScriptServer& Server, int Fd, int Index)
    : FServer(Server), FFd(Fd), FIndex(Index) {
  // Every Send is one packet: a pause between two sends then separates them on the wire.
  int one = 1;
  setsockopt(FFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

TScriptConnection::~TScriptConnection() {
  Close();
}

bool TScriptConnection::WaitReadable(int TimeoutMs) {
  pollfd fds[2] = {{FFd, POLLIN, 0}, {FServer.FWakePipe[0], POLLIN, 0}};
  int64_t deadline = TimeoutMs < 0 ? -1 : NowMs() + TimeoutMs;
  for (;;) {
    // The time left is worked out again on each turn, so interrupting signals do not lengthen the
    // wait.
    int r = poll(fds, 2, Remaining(deadline));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    // A stop wins even when data is waiting as well. A hang-up or error on the connection counts
    // as readable, and the recv that follows reports it.
    if (fds[1].revents != 0) return false;
    return true;
  }
}

bool TScriptConnection::Send(std::string_view Bytes) {
  if (FFd < 0) return false;
  while (!Bytes.empty()) {
    // Without MSG_NOSIGNAL, writing to a peer that has gone would raise SIGPIPE and could end the
    // whole test process.
    ssize_t n = send(FFd, Bytes.data(), Bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    Bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool TScriptConnection::SendPieces(std::string_view Bytes, uint32_t Seed, int MaxPiece,
                                   int PauseMs) {
  std::mt19937 random(Seed);
  // The distribution needs an upper bound of at least 1, so a smaller MaxPiece means single bytes.
  // With draws of 4, 3 and 5, ten bytes go out as 4, 3 and 3.
  std::uniform_int_distribution<int> size(1, MaxPiece < 1 ? 1 : MaxPiece);
  while (!Bytes.empty()) {
    size_t piece = std::min(Bytes.size(), static_cast<size_t>(size(random)));
    if (!Send(Bytes.substr(0, piece))) return false;
    Bytes.remove_prefix(piece);
    if (!Bytes.empty()) Pause(PauseMs);
  }
  return true;
}

// Cuts are offsets from the start of Bytes, not piece lengths: {3, 5} splits eight bytes into 3, 2
// and 3. They must not decrease or pass the end, and each is checked only when reached, after the
// earlier pieces have gone out.
bool TScriptConnection::SendCuts(std::string_view Bytes, const std::vector<size_t>& Cuts,
                                 int PauseMs) {
  size_t from = 0;
  for (size_t cut : Cuts) {
    if (cut < from || cut > Bytes.size()) throw std::invalid_argument("SendCuts: bad cut");
    if (!Send(Bytes.substr(from, cut - from))) return false;
    from = cut;
    Pause(PauseMs);
  }
  return Send(Bytes.substr(from));
}

// Polls the wake pipe instead of sleeping, so that Stop cuts the pause short.
void TScriptConnection::Pause(int Milliseconds) {
  if (Milliseconds <= 0) return;
  pollfd wake = {FServer.FWakePipe[0], POLLIN, 0};
  int64_t deadline = NowMs() + Milliseconds;
  while (Remaining(deadline) > 0) {
    int r = poll(&wake, 1, Remaining(deadline));
    if (r > 0) return; // stopping
  }
}

// Does one successful recv, which may bring more than the caller needs; the surplus waits in
// FPending for the next read.
bool TScriptConnection::ReadMore(int64_t Deadline) {
  for (;;) {
    if (FFd < 0 || !WaitReadable(Remaining(Deadline))) return false;
    char buffer[4096];
    ssize_t n = recv(FFd, buffer, sizeof(buffer), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    FPending.append(buffer, static_cast<size_t>(n));
    return true;
  }
}

bool TScriptConnection::ReadLine(std::string& Line, int TimeoutMs) {
  int64_t deadline = TimeoutMs < 0 ? -1 : NowMs() + TimeoutMs;
  for (;;) {
    // Buffered bytes are searched first: when "A\r\nB\r\n" arrives at once, the second call
    // returns "B" without touching the socket. An unfinished line stays in FPending when the read
    // fails.
    size_t lf = FPending.find('\n');
    if (lf != std::string::npos) {
      Line = FPending.substr(0, lf);
      FPending.erase(0, lf + 1);
      if (!Line.empty() && Line.back() == '\r') Line.pop_back();
      FServer.RecordLine(Line);
      return true;
    }
    if (!ReadMore(deadline)) return false;
  }
}

// On failure Bytes is left as it was and what did arrive stays in FPending. A Count of 0 succeeds
// at once with an empty string. Nothing read here is recorded in the server.
bool TScriptConnection::ReadBytes(std::string& Bytes, size_t Count, int TimeoutMs) {
  int64_t deadline = TimeoutMs < 0 ? -1 : NowMs() + TimeoutMs;
  while (FPending.size() < Count) {
    if (!ReadMore(deadline)) return false;
  }
  Bytes = FPending.substr(0, Count);
  FPending.erase(0, Count);
  return true;
}

bool TScriptConnection::ReadUntilClose(int TimeoutMs) {
  int64_t deadline = TimeoutMs < 0 ? -1 : NowMs() + TimeoutMs;
  // Bytes that earlier reads took in but did not hand out come first, which keeps the record in
  // stream order.
  FServer.RecordReceived(FPending);
  FPending.clear();
  for (;;) {
    if (FFd < 0 || !WaitReadable(Remaining(deadline))) return false;
    char buffer[16384];
    ssize_t n = recv(FFd, buffer, sizeof(buffer), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      FServer.FSawClose = true;
      return true;
    }
    FServer.RecordReceived(std::string_view(buffer, static_cast<size_t>(n)));
  }
}

void TScriptConnection::Silent(int TimeoutMs) {
  int64_t deadline = TimeoutMs < 0 ? -1 : NowMs() + TimeoutMs;
  // Whatever the client sends is read and dropped; its end of stream ends the silence.
  while (FFd >= 0 && WaitReadable(Remaining(deadline))) {
    char buffer[4096];
    ssize_t n = recv(FFd, buffer, sizeof(buffer), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
  }
}

void TScriptConnection::ShutdownWrite() {
  if (FFd >= 0) shutdown(FFd, SHUT_WR);
}

void TScriptConnection::Close() {
  if (FFd >= 0) close(FFd);
  // The -1 makes a second Close, such as the destructor's, do nothing, and makes later sends and
  // reads fail.
  FFd = -1;
}

void TScriptConnection::Reset() {
  if (FFd < 0) return;
  // Lingering switched on with a time of zero makes close discard unsent data and send a reset
  // instead of an orderly end.
  linger hard = {1, 0};
  setsockopt(FFd, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
  Close();
}

// --- server --------------------------------------------------------------------------------------

TScriptServer::TScriptServer(TScript Script, std::string Address, int MaxConnections)
    : FScript(std::move(Script)), FAddress(std::move(Address)), FMaxConnections(MaxConnections) {
  if (pipe2(FWakePipe, O_CLOEXEC) != 0) throw std::runtime_error("script server: pipe");
  bool v6 = FAddress.find(':') != std::string::npos;
  FListenFd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (FListenFd < 0) throw std::runtime_error("script server: socket");
  int one = 1;
  setsockopt(FListenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  // Zeroed storage leaves the port at 0, which asks the system to choose one; getsockname then
  // reads the choice back.
  sockaddr_storage storage{};
  socklen_t length;
  if (v6) {
    auto* sin6 = reinterpret_cast<sockaddr_in6*>(&storage);
    sin6->sin6_family = AF_INET6;
    inet_pton(AF_INET6, FAddress.c_str(), &sin6->sin6_addr);
    length = sizeof(sockaddr_in6);
  } else {
    auto* sin = reinterpret_cast<sockaddr_in*>(&storage);
    sin->sin_family = AF_INET;
    inet_pton(AF_INET, FAddress.c_str(), &sin->sin_addr);
    length = sizeof(sockaddr_in);
  }
  if (bind(FListenFd, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
      listen(FListenFd, 64) != 0 ||
      getsockname(FListenFd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
    close(FListenFd);
    throw std::runtime_error("script server: cannot listen on " + FAddress);
  }
  FPort = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                   : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
  FAcceptThread = std::thread([this] { AcceptLoop(); });
}

TScriptServer::~TScriptServer() {
  Stop();
  // The accept thread goes first, because it adds to FThreads and the loop below needs that list
  // to be final.
  if (FAcceptThread.joinable()) FAcceptThread.join();
  for (std::thread& thread : FThreads)
    thread.join();
  close(FListenFd);
  close(FWakePipe[0]);
  close(FWakePipe[1]);
}

void TScriptServer::Stop() {
  // Only the first call writes. The byte is never read, so the pipe stays readable for every
  // thread that polls it, now or later.
  if (FStopping.exchange(true)) return;
  char byte = 1;
  ssize_t ignored = write(FWakePipe[1], &byte, 1);
  (void)ignored;
}

void TScriptServer::AcceptLoop() {
  pollfd fds[2] = {{FListenFd, POLLIN, 0}, {FWakePipe[0], POLLIN, 0}};
  while (FAccepted.load() < FMaxConnections) {
    int r = poll(fds, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || fds[1].revents != 0) return;
    int fd = accept4(FListenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // The count, FRunning and the new thread change under one lock; otherwise WaitIdle could see
    // the connection as accepted while FRunning was still 0 and report idle too early.
    std::lock_guard<std::mutex> lock(FMutex);
    int index = FAccepted.fetch_add(1);
    ++FRunning;
    FThreads.emplace_back([this, fd, index] { RunScript(fd, index); });
  }
}

void TScriptServer::RunScript(int Fd, int Index) {
  {
    // The inner scope closes the socket before FRunning drops, so once WaitIdle succeeds the
    // finished connections are closed too.
    TScriptConnection connection(*this, Fd, Index);
    FScript(connection);
  }
  std::lock_guard<std::mutex> lock(FMutex);
  --FRunning;
  FIdle.notify_all();
}

bool TScriptServer::WaitIdle(int Connections, int TimeoutMs) {
  std::unique_lock<std::mutex> lock(FMutex);
  return FIdle.wait_for(lock, std::chrono::milliseconds(TimeoutMs),
                        [&] { return FAccepted.load() >= Connections && FRunning == 0; });
}

std::vector<std::string> TScriptServer::Lines() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FLines;
}

std::string TScriptServer::Received() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FReceived;
}

void TScriptServer::RecordLine(std::string Line) {
  std::lock_guard<std::mutex> lock(FMutex);
  FLines.push_back(std::move(Line));
}

void TScriptServer::RecordReceived(std::string_view Bytes) {
  std::lock_guard<std::mutex> lock(FMutex);
  FReceived.append(Bytes);
}

// --- a port that drops connection requests
// --------------------------------------------------------

TUnansweredPort::TUnansweredPort() {
  FListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(sin);
  // A backlog of 0 asks for the shortest queue, so that few fillers are needed. On failure FPort
  // stays 0 and Drops() false.
  if (FListener < 0 || bind(FListener, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)) != 0 ||
      listen(FListener, 0) != 0 ||
      getsockname(FListener, reinterpret_cast<sockaddr*>(&sin), &length) != 0)
    return;
  FPort = ntohs(sin.sin_port);
  // Non-blocking connects fill the queue; the last one of them stays unanswered once it is full.
  for (int i = 0; i < 4; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) break;
    FFillers.push_back(fd);
    connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin));
  }
  if (FFillers.empty()) return;
  pollfd last = {FFillers.back(), POLLOUT, 0};
  // An answered connect, accepted or refused, makes the socket ready; only a poll that runs out
  // after 200 ms shows that the request was dropped.
  FDrops = poll(&last, 1, 200) == 0;
}

TUnansweredPort::~TUnansweredPort() {
  // The fillers stay open until here because they are what keeps the queue full.
  for (int fd : FFillers)
    close(fd);
  if (FListener >= 0) close(FListener);
}

} // namespace netloom_test
