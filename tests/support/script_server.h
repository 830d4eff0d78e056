// A scripted loopback TCP server for tests that need exact bytes and timing: it listens on
// 127.0.0.1 (or ::1) with a port chosen by the system and runs a script for every connection in
// a thread of its own. The script is a function over TScriptConnection: send bytes (whole, or in
// separate packets with pauses), read and record the client's lines, half-close, close, reset,
// or stay silent until the client goes away.
//
// It uses the bare system calls, never the library's sockets, so that it can test them.
//
//   TScriptServer server([](TScriptConnection& c) {
//     c.Send("+OK ready\r\n");
//     std::string line;
//     while (c.ReadLine(line)) c.Send(line == "QUIT" ? "+OK bye\r\n" : "-ERR\r\n");
//   });
//   sock.Connect("127.0.0.1", server.PortText());
//   ...
//   server.WaitIdle();
//   EXPECT_EQ(server.Lines(), (std::vector<std::string>{"QUIT"}));
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace netloom_test {

class TScriptServer;

// One accepted connection, handed to the script. Every blocking call ends when the server is
// stopped, so a script never outlives its server.
class TScriptConnection {
public:
  TScriptConnection(TScriptServer& Server, int Fd, int Index);
  ~TScriptConnection();
  TScriptConnection(const TScriptConnection&) = delete;
  TScriptConnection& operator=(const TScriptConnection&) = delete;

  // Which connection this is, counting from 0 in the order accepted.
  int Index() const { return FIndex; }
  // Sends all bytes; false when the peer is gone.
  bool Send(std::string_view Bytes);
  // Sends the bytes as separate packets of 1..MaxPiece bytes (sizes drawn from Seed), with
  // PauseMs between them so that each arrives on its own.
  bool SendPieces(std::string_view Bytes, uint32_t Seed, int MaxPiece, int PauseMs);
  // Sends the bytes as packets cut at the given lengths (the rest in one last packet).
  bool SendCuts(std::string_view Bytes, const std::vector<size_t>& Cuts, int PauseMs);
  void Pause(int Milliseconds);
  // Reads up to the next LF and records the line without its CR LF (or LF) in the server's
  // Lines(). False at the end of the stream, on a stop or after TimeoutMs (-1: no limit).
  bool ReadLine(std::string& Line, int TimeoutMs = 5000);
  // Reads exactly Count bytes (false when the stream ends or time runs out first).
  bool ReadBytes(std::string& Bytes, size_t Count, int TimeoutMs = 5000);
  // Reads until the client's end of stream and keeps the bytes in the server's Received().
  // True when the end of stream was seen (a half close or close by the client).
  bool ReadUntilClose(int TimeoutMs = 5000);
  // Says nothing until the client closes, the server stops, or TimeoutMs passes.
  void Silent(int TimeoutMs = -1);
  // Half close: the client sees the end of the data, the connection stays readable.
  void ShutdownWrite();
  // Orderly close.
  void Close();
  // Abortive close: the client sees a reset.
  void Reset();
  int Fd() const { return FFd; }

private:
  // Waits for readability of the connection or the server's stop; false on stop or time-out.
  bool WaitReadable(int TimeoutMs);
  // Appends what arrives next to FPending; false on close, error or at the deadline (-1: none).
  bool ReadMore(int64_t Deadline);

  TScriptServer& FServer;
  int FFd;
  int FIndex;
  std::string FPending; // bytes read past the last line handed out
};

using TScript = std::function<void(TScriptConnection& Connection)>;

class TScriptServer {
public:
  // Listens on Address ("127.0.0.1" or "::1"), port chosen by the system, and runs Script for
  // each of at most MaxConnections connections.
  explicit TScriptServer(TScript Script, std::string Address = "127.0.0.1",
                         int MaxConnections = 16);
  // Stops the server: every script's blocking call returns, all threads are joined.
  ~TScriptServer();
  TScriptServer(const TScriptServer&) = delete;
  TScriptServer& operator=(const TScriptServer&) = delete;

  int Port() const { return FPort; }
  std::string PortText() const { return std::to_string(FPort); }
  const std::string& Address() const { return FAddress; }

  // Waits until at least Connections connections were accepted and every script has returned
  // (true), or TimeoutMs passed (false).
  bool WaitIdle(int Connections = 1, int TimeoutMs = 5000);
  // Connections accepted so far.
  int Accepted() const { return FAccepted.load(); }
  // Every line the scripts read with ReadLine, in order.
  std::vector<std::string> Lines() const;
  // Every byte the scripts collected with ReadUntilClose.
  std::string Received() const;
  // True once a ReadUntilClose saw the client's end of stream.
  bool SawClientClose() const { return FSawClose.load(); }
  // Ends all scripts now (also done by the destructor).
  void Stop();

private:
  friend class TScriptConnection;
  void AcceptLoop();
  void RunScript(int Fd, int Index);
  void RecordLine(std::string Line);
  void RecordReceived(std::string_view Bytes);

  TScript FScript;
  std::string FAddress;
  int FMaxConnections;
  int FListenFd = -1;
  int FWakePipe[2] = {-1, -1}; // readable once Stop was called
  int FPort = 0;
  std::atomic<bool> FStopping{false};
  std::atomic<int> FAccepted{0};
  std::atomic<bool> FSawClose{false};
  mutable std::mutex FMutex;
  std::condition_variable FIdle;
  int FRunning = 0;
  std::vector<std::string> FLines;
  std::string FReceived;
  std::vector<std::thread> FThreads;
  std::thread FAcceptThread;
};

// A loopback port whose connection requests go unanswered, as behind a firewall that drops
// packets: a listener that never accepts, its queue filled by connections of its own, so that
// the system drops further requests.
class TUnansweredPort {
public:
  TUnansweredPort();
  ~TUnansweredPort();
  TUnansweredPort(const TUnansweredPort&) = delete;
  TUnansweredPort& operator=(const TUnansweredPort&) = delete;

  std::string PortText() const { return std::to_string(FPort); }
  // False on a system that answers beyond the queue (a test then has nothing to show).
  bool Drops() const { return FDrops; }

private:
  int FListener = -1;
  int FPort = 0;
  bool FDrops = false;
  std::vector<int> FFillers;
};

} // namespace netloom_test
