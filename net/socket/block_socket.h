// TBlockSocket: one operating-system socket driven synchronously on the calling thread, with a
// receive line buffer, time-outs, error codes instead of exceptions and a status hook.
// TSocksBlockSocket (the SOCKS layer, socks_block_socket.h) sits between it and TTCPBlockSocket
// (tcp_block_socket.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <vector>

#include "net/base/string_list.h"
#include "net/socket/wait_clock.h"

namespace netloom {

class TBlockSocket;
class TNetClient;
class TStream;

// The address family a socket is to use; SF_Any lets the target address decide.
enum TSocketFamily : int { SF_Any, SF_IP4, SF_IP6 };

// The stage reported to the status hook.
enum THookSocketReason : int {
  HR_ResolvingBegin,
  HR_ResolvingEnd,
  HR_SocketCreate,
  HR_SocketClose,
  HR_Bind,
  HR_Connect,
  HR_CanRead,
  HR_CanWrite,
  HR_Listen,
  HR_Accept,
  HR_ReadCount,
  HR_WriteCount,
  HR_Wait,
  HR_Error
};

// A socket option waiting to be applied.
enum TSocketOptionType : int {
  SOT_Linger,
  SOT_RecvBuff,
  SOT_SendBuff,
  SOT_NonBlock,
  SOT_RecvTimeout,
  SOT_SendTimeout,
  SOT_Reuse,
  SOT_TTL,
  SOT_Broadcast,
  SOT_MulticastTTL,
  SOT_MulticastLoop
};

// Called at each stage with the reason and its text (see the status texts in block_socket.cpp).
using THookSocketStatus =
    std::function<void(TBlockSocket& Sender, THookSocketReason Reason, const std::string& Value)>;
// Called after each successful raw read; may rewrite the bytes (a longer result is cut back).
using THookDataFilter = std::function<void(TBlockSocket& Sender, std::string& Value)>;
// Called after a descriptor was created and the waiting options were applied.
using THookCreateSocket = std::function<void(TBlockSocket& Sender)>;
// Called with the bytes about to be written (Writing true) and the bytes just read (false).
using THookMonitor =
    std::function<void(TBlockSocket& Sender, bool Writing, const void* Buffer, int Len)>;
// Called between the slices of long waits when HeartbeatRate is not 0.
using THookHeartbeat = std::function<void(TBlockSocket& Sender)>;

struct TSocketOption {
  TSocketOptionType Option = SOT_Linger;
  bool Enabled = false;
  int Value = 0;
};

// An IPv4 or IPv6 socket address in the system's layout. The largest member comes first so
// that value-initialisation clears every byte.
union TVarSin {
  sockaddr_in6 sin6;
  sockaddr_in sin;
  sockaddr sa;
};

// The exception of the socket layer, thrown only when a socket's RaiseExcept is on.
class ESocketError : public std::runtime_error {
public:
  ESocketError(int ErrorCode, const std::string& ErrorMessage);
  int ErrorCode() const { return FErrorCode; }
  const std::string& ErrorMessage() const { return FErrorMessage; }

private:
  int FErrorCode;
  std::string FErrorMessage;
};

// Four decimal fields of 0..255 separated by dots.
bool IsIP(std::string_view Value);
// An IPv6 address in one of the text forms of RFC 4291 section 2.2 (eight fields, "::" for a run
// of zero fields, an IPv4 address in the last 32 bits), with an optional "%" zone suffix that is a
// hexadecimal number of 0..FFFF.
bool IsIP6(std::string_view Value);

class TBlockSocket {
public:
  TBlockSocket();
  // Same as the default constructor; the stub name is ignored on this platform.
  explicit TBlockSocket(const std::string& Stub);
  virtual ~TBlockSocket();
  TBlockSocket(const TBlockSocket&) = delete;
  TBlockSocket& operator=(const TBlockSocket&) = delete;

  // --- descriptor life cycle ---

  // With a fixed Family and no descriptor, creates one of that family now; otherwise Bind or
  // Connect create it once the address decides the family.
  void CreateSocket();
  // With no descriptor, resolves Value and creates a descriptor of its family.
  void CreateSocketByName(const std::string& Value);
  virtual void CloseSocket();
  // Closes the descriptor without any goodbye, drops waiting options, restores the family.
  virtual void AbortSocket();
  // Ends the connection at once because what it carries can no longer be trusted (a reply past
  // its owner's limits): AbortSocket, the line buffer dropped, and Code published as the error
  // of the operation that found it.
  void AbortWithError(int Code);

  // --- addresses ---

  // Binds to a local address. "0.0.0.0":"0" on a socket without a descriptor does nothing.
  void Bind(const std::string& IP, const std::string& Port);
  // Resolves and connects; with ConnectionTimeout above 0 the wait is limited (110 on time-out).
  virtual void Connect(const std::string& IP, const std::string& Port);
  // Server side, for test peers: listen with a backlog of 1024 / take one connection (its
  // descriptor, -1 on failure).
  virtual void Listen();
  virtual int Accept();

  virtual std::string GetLocalSinIP();
  virtual std::string GetRemoteSinIP();
  virtual int GetLocalSinPort();
  virtual int GetRemoteSinPort();

  // The first address of ResolveNameToIP.
  std::string ResolveName(const std::string& Name);
  // Every address of the name for the socket's family (IPv4 first with SF_Any); "localhost"
  // gives 127.0.0.1 and ::1; nothing found gives the single entry "0.0.0.0".
  void ResolveNameToIP(const std::string& Name, TStringList& IPList);
  // A decimal port, else a service name of the socket's protocol; 0 when neither.
  int ResolvePort(const std::string& Port);
  // Reverse lookup; the input unchanged when no name is found.
  std::string ResolveIPToName(const std::string& IP);
  // The host's own name, "127.0.0.1" when it has none.
  static std::string LocalName();

  // --- sending: each returns once every byte was handed to the system or an error occurred ---

  // The core writer: pieces of SendMaxChunk bytes without the broken-pipe signal. Bytes sent.
  virtual int SendBuffer(const void* Buffer, int Length);
  void SendByte(uint8_t Data);
  int SendString(std::string_view Data);
  // The 32-bit value, least significant byte first.
  void SendInteger(int32_t Data);
  // A 4-byte length (least significant first), then the data.
  void SendBlock(std::string_view Data);
  // The rest of the stream, in SendMaxChunk pieces.
  void SendStreamRaw(TStream& Stream);
  // The same behind the count of remaining bytes as a 4-byte integer, little / big endian.
  void SendStream(TStream& Stream);
  void SendStreamBE(TStream& Stream);

  // --- receiving ---

  // The core reader: one system read of up to Length bytes; 0 and error 104 when the peer
  // closed the connection.
  virtual int RecvBuffer(void* Buffer, int Length);
  // The line buffer if it holds anything, else whatever arrives next (110 after Timeout).
  std::string RecvPacket(int Timeout);
  // Exactly Len bytes unless an error intervenes; the bytes stored, also those before an error.
  int RecvBufferEx(void* Buffer, int Len, int Timeout);
  // Exactly Len bytes, or empty on any error. Memory grows with the bytes that arrive, never
  // ahead of them to a length the peer announced.
  std::string RecvBufferStr(int Len, int Timeout);
  // One byte, 0 on failure.
  uint8_t RecvByte(int Timeout);
  // Four bytes, least significant first.
  int32_t RecvInteger(int Timeout);
  // The bytes before the next Terminator; on error or time-out what was collected stays in the
  // line buffer. With ConvertLineEnd and a CR LF terminator, CR, LF, CR LF and LF CR all end a
  // line.
  std::string RecvTerminated(int Timeout, std::string_view Terminator);
  // One line without its line end; empty on any error.
  std::string RecvString(int Timeout);
  // One data line of a multi-line reply (RFC 1939 section 3): the bytes
  // up to the next LF, without the LF and without a CR right before it. Only LF ends such a
  // line: a CR anywhere else is data, whatever ConvertLineEnd says, so that a CR inside a
  // message can never end the line early. A line that needs more than MaxLength bytes (its line
  // end included) ends the read with 105; it stays in the line buffer, as does everything
  // collected before an error. Empty on any error.
  std::string RecvDataLine(int Timeout, size_t MaxLength);
  // A 4-byte length (least significant first), then that many bytes.
  std::string RecvBlock(int Timeout);
  // Appends every packet to the stream until an error (normally 110 or 104) ends it.
  void RecvStreamRaw(TStream& Stream, int Timeout);
  // Appends exactly Size bytes; stops silently at the first error.
  void RecvStreamSize(TStream& Stream, int Timeout, int64_t Size);
  // A 4-byte length (little / big endian), then RecvStreamSize of it.
  void RecvStream(TStream& Stream, int Timeout);
  void RecvStreamBE(TStream& Stream, int Timeout);
  // Peeks at the system's buffer (the line buffer is ignored).
  int PeekBuffer(void* Buffer, int Length);
  // The next byte without consuming it; 0 and 110 when none arrives in time.
  uint8_t PeekByte(int Timeout);

  // --- waiting and state ---

  // Bytes the system holds ready to read, at most 65536; 0 when the query fails.
  virtual int WaitingData();
  // The line buffer's length when it holds anything, else WaitingData.
  int WaitingDataEx();
  // Readiness within Timeout (-1 waits without limit, 0 polls), in heartbeat slices.
  virtual bool CanRead(int Timeout);
  // True at once when the line buffer holds data, else CanRead.
  virtual bool CanReadEx(int Timeout);
  virtual bool CanWrite(int Timeout);
  // Discards the line buffer and everything waiting on the descriptor.
  void Purge();

  // --- errors ---

  void ResetLastError();
  // Interprets a system call result: -1 takes the thread's errno. Returns LastError.
  virtual int SockCheck(int SockResult);
  // Publishes LastError: sets its text, reports HR_Error and, with RaiseExcept, throws.
  void ExceptCheck();
  // The fixed text of an error code.
  static std::string GetErrorDesc(int ErrorCode);
  virtual std::string GetErrorDescEx();

  // --- options: applied at once with a descriptor, else when one is created ---

  void SetLinger(bool Enable, int Linger);
  int GetSizeRecvBuffer();
  void SetSizeRecvBuffer(int Size);
  int GetSizeSendBuffer();
  void SetSizeSendBuffer(int Size);
  void SetRecvTimeout(int Timeout);
  void SetSendTimeout(int Timeout);
  // Both of the above.
  void SetTimeout(int Timeout);
  void EnableReuse(bool Value);
  void SetTTL(int TTL);
  int GetTTL();

  virtual int GetSocketType() { return 0; }
  virtual int GetSocketProtocol() { return 0; }

  // --- properties ---

  const THookSocketStatus& OnStatus() const { return FOnStatus; }
  void SetOnStatus(THookSocketStatus Value) { FOnStatus = std::move(Value); }
  const THookDataFilter& OnReadFilter() const { return FOnReadFilter; }
  void SetOnReadFilter(THookDataFilter Value) { FOnReadFilter = std::move(Value); }
  const THookCreateSocket& OnCreateSocket() const { return FOnCreateSocket; }
  void SetOnCreateSocket(THookCreateSocket Value) { FOnCreateSocket = std::move(Value); }
  const THookMonitor& OnMonitor() const { return FOnMonitor; }
  void SetOnMonitor(THookMonitor Value) { FOnMonitor = std::move(Value); }
  const THookHeartbeat& OnHeartbeat() const { return FOnHeartbeat; }
  void SetOnHeartbeat(THookHeartbeat Value) { FOnHeartbeat = std::move(Value); }

  const TVarSin& LocalSin() const { return FLocalSin; }
  const TVarSin& RemoteSin() const { return FRemoteSin; }
  int Tag() const { return FTag; }
  void SetTag(int Value) { FTag = Value; }
  // The bytes received but not yet handed to a caller. The reference may be used to change
  // them until the next read.
  std::string& LineBuffer();
  void SetLineBuffer(std::string Value);
  bool RaiseExcept() const { return FRaiseExcept; }
  void SetRaiseExcept(bool Value) { FRaiseExcept = Value; }
  bool NonBlockMode() const { return FNonBlockMode; }
  void SetNonBlockMode(bool Value);
  int MaxLineLength() const { return FMaxLineLength; }
  void SetMaxLineLength(int Value) { FMaxLineLength = Value; }
  int MaxSendBandwidth() const { return FMaxSendBandwidth; }
  void SetMaxSendBandwidth(int Value) { FMaxSendBandwidth = Value; }
  int MaxRecvBandwidth() const { return FMaxRecvBandwidth; }
  void SetMaxRecvBandwidth(int Value) { FMaxRecvBandwidth = Value; }
  // Both limits at once.
  void SetMaxBandwidth(int Value);
  bool ConvertLineEnd() const { return FConvertLineEnd; }
  void SetConvertLineEnd(bool Value) { FConvertLineEnd = Value; }
  TSocketFamily Family() const { return FFamily; }
  virtual void SetFamily(TSocketFamily Value);
  bool IP6used() const { return FIP6used; }
  bool PreferIP4() const { return FPreferIP4; }
  void SetPreferIP4(bool Value) { FPreferIP4 = Value; }
  // On (the default): a read's Timeout applies to each wait for new data, so a line that keeps
  // arriving in small pieces is waited for without an overall limit. Off: a read, and a TLS
  // handshake, ends within its Timeout in total.
  bool InterPacketTimeout() const { return FInterPacketTimeout; }
  void SetInterPacketTimeout(bool Value) { FInterPacketTimeout = Value; }
  // The low-speed limit: once data has begun to arrive after the last write (or the connect),
  // fewer than this many bytes arriving within one read Timeout end the waiting read with 110,
  // across as many reads as the data takes. A peer that trickles a few bytes now and then
  // cannot hold a transfer open, while a slow but steady one goes on. 0 (the default): no limit.
  int LowSpeedLimit() const { return FLowSpeedLimit; }
  void SetLowSpeedLimit(int Value) { FLowSpeedLimit = Value; }
  int64_t RecvCounter() const { return FRecvCounter; }
  int64_t SendCounter() const { return FSendCounter; }
  int SendMaxChunk() const { return FSendMaxChunk; }
  void SetSendMaxChunk(int Value) { FSendMaxChunk = Value; }
  bool StopFlag() const { return FStopFlag; }
  void SetStopFlag(bool Value) { FStopFlag = Value; }
  // Ends the connection's work from any thread, for good: the stop flag is set, and the
  // connection is aborted with the descriptor left open (no close, so that its number cannot be
  // reused under the thread that still holds it): the peer gets a reset, what the kernel still
  // holds unsent is dropped, and a send, receive or wait blocked in that thread wakes at once, a
  // TLS record half written included. After a cancel no more bytes reach the peer. Every later
  // operation of the socket, a new connection included, fails with ECONNABORTED (103), as does
  // the one it woke, until ResetCancel.
  void Cancel();
  bool Cancelled() const { return FCancelled; }
  // Lets the socket work again after a Cancel; on the thread that drives it.
  void ResetCancel() { FCancelled = false; }
  // A point in time after which every wait, send and receive of this socket fails with
  // ETIMEDOUT: the whole time a caller allows one exchange, however the peer doles out its
  // bytes. None until set; ClearDeadline removes it.
  void SetDeadline(TWaitClock::TClock::time_point Value) {
    FDeadline = Value;
    FHasDeadline = true;
  }
  void ClearDeadline() { FHasDeadline = false; }
  bool DeadlinePassed() const { return FHasDeadline && TWaitClock::TClock::now() >= FDeadline; }
  int NonblockSendTimeout() const { return FNonblockSendTimeout; }
  void SetNonblockSendTimeout(int Value) { FNonblockSendTimeout = Value; }
  int HeartbeatRate() const { return FHeartbeatRate; }
  void SetHeartbeatRate(int Value) { FHeartbeatRate = Value; }
  int ConnectionTimeout() const { return FConnectionTimeout; }
  void SetConnectionTimeout(int Value) { FConnectionTimeout = Value; }
  // The descriptor, -1 when there is none. Assigning adopts an existing descriptor.
  int Socket() const { return FSocket; }
  virtual void SetSocket(int Value);
  int LastError() const { return FLastError; }
  const std::string& LastErrorDesc() const { return FLastErrorDesc; }
  // The protocol client that owns the socket (borrowed; the socket never uses it).
  TNetClient* Owner() const { return FOwner; }
  void SetOwner(TNetClient* Value) { FOwner = Value; }

protected:
  // The transport seam under the one send loop, the one line buffer and the one wait of this
  // class: here the plain descriptor; TTCPBlockSocket puts its TLS plug-in in their place. None
  // of them waits for the peer.
  // One read of up to Length bytes: the count; 0 when nothing can be read yet without waiting
  // (the caller waits for the descriptor and asks again); -1 with LastError set (104 when the
  // peer has closed the connection).
  virtual int TransportRecv(void* Buffer, int Length);
  // One write of up to Length bytes: the count; 0 when the transport has no room yet (the
  // caller waits until the descriptor is writable and offers the same bytes again); -1 with
  // LastError set.
  virtual int TransportSend(const void* Buffer, int Length);
  // Bytes the transport holds that can be read without touching the descriptor.
  virtual int TransportPending() { return 0; }
  // How many bytes to ask for when WaitingData reported Waiting.
  virtual int PacketSize(int Waiting) { return Waiting; }
  // Single readiness waits on the descriptor; any error counts as not ready.
  virtual bool InternalCanRead(int Timeout);
  virtual bool InternalCanWrite(int Timeout);
  // SendStreamRaw with an optional 4-byte count in front (little endian, or big with Indy).
  virtual void InternalSendStream(TStream& Stream, bool WithSize, bool Indy);

  void DoStatus(THookSocketReason Reason, const std::string& Value);
  void DoReadFilter(void* Buffer, int& Length);
  void DoCreateSocket();
  void DoHeartbeat();
  void DoMonitor(bool Writing, const void* Buffer, int Len);
  // At the start of every read and write: true (and 103) when a stop was requested.
  bool TestStopFlag();
  // Timeout (ms, -1 without limit) cut to the time left before the deadline.
  int WithinDeadline(int Timeout) const;
  // Sleeps until the direction's next-allowed tick, then moves that tick by Length bytes.
  void LimitBandwidth(int Length, int MaxB, uint32_t& Next);
  void LimitSendBandwidth(int Length) { LimitBandwidth(Length, FMaxSendBandwidth, FNextSend); }
  void LimitRecvBandwidth(int Length) { LimitBandwidth(Length, FMaxRecvBandwidth, FNextRecv); }
  // Counts, reports, monitors and filters bytes just read; Length may change.
  void AfterRecv(void* Buffer, int& Length);
  // Counts and reports one piece just written.
  void AfterSend(int Count);
  // Resolves IP and Port into Sin (the address-resolution steps); returns the error code.
  int SetSin(TVarSin& Sin, const std::string& IP, const std::string& Port);
  void InternalCreateSocket(const TVarSin& Sin);
  void SetDelayedOption(const TSocketOption& Value);
  void ProcessDelayedOptions();
  void SetOption(const TSocketOption& Value);
  void SetLastError(int Value) { FLastError = Value; }
  // Empties the line buffer and forgets the line-end marks.
  void ClearLineBuffer();
  // A subclass destructor that already ran its own CloseSocket tells the base not to close again.
  void SetClosedByOwner() { FClosedByOwner = true; }

private:
  // The bytes waiting, after waiting as Clock allows when there are none; 0 with LastError set
  // (103 stop, 104 closed, 110 time-out or too slow a peer) when there is nothing to read.
  // Timeout is the read's own, the length of a low-speed window.
  int WaitPacket(const TWaitClock& Clock, int Timeout);
  // Whether the low-speed limit lets a read wait on; restarts a window that has passed.
  bool LowSpeedAllows(int Timeout);
  // Reads what WaitingData reported onto the end of the line buffer, dropping a line-end rest.
  // The transport's count: 0 when it had nothing after all, below 0 on an error.
  int ReadPacket(int Count);
  // WaitPacket then ReadPacket until bytes came or an error ended it: RecvPacket without taking
  // the line buffer. The bytes read.
  int AppendPacket(const TWaitClock& Clock, int Timeout);
  // RecvBufferEx under the given clock.
  int ReadExact(void* Buffer, int Len, const TWaitClock& Clock, int Timeout);
  // RecvTerminated with its bound on the bytes one line may take.
  std::string ReadTerminated(int Timeout, std::string_view Terminator, size_t Ceiling);
  // Drops the LF (CR) that completes a lone CR (LF) line end at the start of newly taken data.
  void TakeLineEndMarks(size_t From);
  // The unconsumed part of the line buffer as a string, emptying it.
  std::string TakeLineBuffer();
  void CompactLineBuffer();

  THookSocketStatus FOnStatus;
  THookDataFilter FOnReadFilter;
  THookCreateSocket FOnCreateSocket;
  THookMonitor FOnMonitor;
  THookHeartbeat FOnHeartbeat;
  TVarSin FLocalSin{};
  TVarSin FRemoteSin{};
  int FTag = 0;
  // The line buffer: bytes before FBufferPos were already handed out. FScanPos is where the
  // terminator search of an unfinished line stopped, so a line that arrives in many packets is
  // searched once, not once per packet.
  std::string FBuffer;
  size_t FBufferPos = 0;
  size_t FScanPos = 0;
  // Where a packet is received before it joins the line buffer. Growing the line buffer to take
  // the packet in place would write zeros over the whole requested size (up to 64 KiB) before
  // every receive, for packets that are often a few KiB; this one is sized once.
  std::vector<char> FPacket;
  std::string FScanTerminator;
  bool FScanLineEnd = false;
  bool FRaiseExcept = false;
  bool FNonBlockMode = false;
  int FMaxLineLength = 0;
  int FMaxSendBandwidth = 0;
  uint32_t FNextSend = 0;
  int FMaxRecvBandwidth = 0;
  uint32_t FNextRecv = 0;
  bool FConvertLineEnd = false;
  bool FLastCR = false;
  bool FLastLF = false;
  bool FBinded = false;
  TSocketFamily FFamily = SF_Any;
  TSocketFamily FFamilySave = SF_Any;
  bool FIP6used = false;
  bool FPreferIP4 = true;
  std::vector<TSocketOption> FDelayedOptions; // in the order given
  bool FInterPacketTimeout = true;
  int FLowSpeedLimit = 0;
  // The current low-speed window: open from the first byte after a write or connect.
  bool FSpeedWindowOpen = false;
  TWaitClock::TClock::time_point FSpeedWindowStart;
  int64_t FSpeedWindowBase = 0; // RecvCounter when the window opened
  int64_t FRecvCounter = 0;
  int64_t FSendCounter = 0;
  int FSendMaxChunk = 65536;
  // Set from another thread (THTTPSend::Abort) or a hook while a wait runs.
  std::atomic<bool> FStopFlag{false};
  // Set by Cancel from another thread; stays until ResetCancel.
  std::atomic<bool> FCancelled{false};
  // Held while FSocket changes and by Cancel while it shuts the descriptor down: Cancel never
  // touches a number that was closed and may have been handed out again.
  std::mutex FSocketLock;
  bool FHasDeadline = false;
  TWaitClock::TClock::time_point FDeadline;
  int FNonblockSendTimeout = 15000;
  int FHeartbeatRate = 0;
  int FConnectionTimeout = 0;
  int FSocket = -1;
  int FLastError = 0;
  std::string FLastErrorDesc;
  TNetClient* FOwner = nullptr;
  bool FClosedByOwner = false;
};

} // namespace netloom
