// A TCP relay on loopback for tests that put something between a client and a real server: it
// listens on ports of 127.0.0.1 and passes every connection on, both ways, to one port of
// 127.0.0.1, noting which port took the connection and the first bytes its client sent. The
// bytes are noted before they are passed on, so once the client has had any answer, what it sent
// first is on record.
//
// With a trickle set, the server's bytes reach the client a few at a time with a pause after
// each piece, as from a slow or congested server; the client's bytes pass at once.
//
//   netloom_test::TTcpRelay relay({netloom_test::FreePort()}, server.TLSPort());
//   relay.SetTrickle(512, 10);   // 512 bytes, then 10 ms, and so on
//   ... connect to relay.Port() ...
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace netloom_test {

class TTcpRelay {
public:
  // How many of a client's first bytes are kept: a TLS record header and a handshake type.
  static constexpr size_t kFirstBytes = 6;

  // Listens on each of Ports (fixed numbers; FreePort() gives one that is free) and relays to
  // TargetPort. Error() is empty when every port listens.
  TTcpRelay(const std::vector<int>& Ports, int TargetPort);
  // Ends every connection that is still open and joins all threads.
  ~TTcpRelay();
  TTcpRelay(const TTcpRelay&) = delete;
  TTcpRelay& operator=(const TTcpRelay&) = delete;

  const std::string& Error() const { return FError; }
  // The first port listened on.
  int Port() const { return FListeners.empty() ? 0 : FListeners.front().first; }

  // For connections made from now on: the server's bytes go to the client at most Bytes at a
  // time, each piece followed by a pause of PauseMs. Bytes 0 passes them as they come.
  void SetTrickle(size_t Bytes, int PauseMs);
  // While held, the server's bytes wait in the relay (a server that stalls); every connection's.
  void Hold(bool Value) { FHeld = Value; }

  // Waits until every connection accepted so far has ended (both ways), at most TimeoutMs.
  void WaitIdle(int TimeoutMs);
  // The connections since the last call: (port that took it, first bytes of its client).
  std::vector<std::pair<int, std::string>> TakeConnections();

private:
  void AcceptLoop();
  void Pass(int Client, size_t Index, size_t Trickle, int PauseMs);

  int FTargetPort;
  std::vector<std::pair<int, int>> FListeners; // (port, listening socket)
  int FWake[2] = {-1, -1};                     // readable once the relay is to stop
  std::string FError;
  std::mutex FMutex;
  std::condition_variable FIdle;
  int FOpen = 0;
  std::atomic<bool> FHeld{false};
  size_t FTrickle = 0;
  int FPauseMs = 0;
  std::set<int> FOpenFds;
  std::vector<std::pair<int, std::string>> FConnections;
  std::vector<std::thread> FThreads;
  std::thread FAcceptThread;
};

} // namespace netloom_test
