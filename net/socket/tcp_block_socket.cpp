#include "net/socket/tcp_block_socket.h"

#include <algorithm>
#include <cerrno>
#include <sys/socket.h>

namespace netloom {

TTCPBlockSocket::TTCPBlockSocket() : TTCPBlockSocket(SSLImplementation()) {}

TTCPBlockSocket::TTCPBlockSocket(const TSSLClass& SSLPlugin) {
  if (SSLPlugin) FSSL = SSLPlugin(*this);
  if (!FSSL) FSSL = std::make_unique<TSSLNone>(*this);
}

TTCPBlockSocket::~TTCPBlockSocket() {
  // Our own close (TLS closure, half close, drain) while the plug-in still exists; the base
  // destructor then has nothing left to do.
  CloseSocket();
  SetClosedByOwner();
}

void TTCPBlockSocket::Connect(const std::string& IP, const std::string& Port) {
  // The proxy roads take the place of this direct connect: a SOCKS negotiation when a SOCKS
  // proxy is set, else an HTTP CONNECT tunnel when a tunnel proxy is set. Both leave their
  // outcome in LastError, so the after-connect hook below serves all three roads.
  TSocksBlockSocket::Connect(IP, Port);
  if (LastError() == 0 && FOnAfterConnect) FOnAfterConnect(*this);
}

void TTCPBlockSocket::CloseSocket() {
  if (SSLActive()) FSSL->Shutdown();
  if (Socket() != -1 && LastError() == 0) {
    // Half close: the peer reads the end of our data; what it still sends is drained so that
    // the final close does not answer unread data with a reset.
    ::shutdown(Socket(), SHUT_WR);
    Purge();
  }
  AbortSocket();
}

void TTCPBlockSocket::AbortSocket() {
  if (SSLActive()) FSSL->Shutdown();
  TSocksBlockSocket::AbortSocket();
}

void TTCPBlockSocket::Listen() {
  TSocksBlockSocket::Listen();
}

int TTCPBlockSocket::Accept() {
  return TSocksBlockSocket::Accept();
}

int TTCPBlockSocket::TransportRecv(void* Buffer, int Length) {
  if (!SSLActive()) return TSocksBlockSocket::TransportRecv(Buffer, Length);
  for (;;) {
    const int result = FSSL->RecvBuffer(Buffer, Length);
    if (result > 0) return result;
    if (FSSL->LastError() != 0) {
      SetLastError(-2);
      return -1;
    }
    // Only part of a record has arrived: the caller's wait, within its time-out, takes over.
    if (FSSL->PendingWait() == SW_Read) return 0;
    if (!AwaitPlugIn()) return -1;
  }
}

int TTCPBlockSocket::TransportSend(const void* Buffer, int Length) {
  if (!SSLActive()) return TSocksBlockSocket::TransportSend(Buffer, Length);
  for (;;) {
    const int result = FSSL->SendBuffer(Buffer, Length);
    if (result > 0) return result;
    if (FSSL->LastError() != 0) {
      SetLastError(-2);
      return -1;
    }
    // No room for the record: the send loop waits until the descriptor is writable.
    if (FSSL->PendingWait() == SW_Write) return 0;
    if (!AwaitPlugIn()) return -1;
  }
}

bool TTCPBlockSocket::AwaitPlugIn() {
  switch (FSSL->PendingWait()) {
  case SW_None:
    // The peer's closure alert: the end of the data, as a plain read of 0 bytes is. A write is
    // refused for good; trying it again would never end.
    SetLastError(ECONNRESET);
    return false;
  case SW_Read:
    // A write that needs the peer's next record first (a renegotiation): as long as a write
    // may wait for room.
    if (CanRead(NonblockSendTimeout())) return true;
    break;
  case SW_Write:
    // A read that must send a record of its own first (a key update answered).
    if (CanWrite(NonblockSendTimeout())) return true;
    break;
  }
  if (LastError() == 0) SetLastError(ETIMEDOUT);
  return false;
}

int TTCPBlockSocket::TransportPending() {
  return SSLActive() ? FSSL->WaitingData() : 0;
}

int TTCPBlockSocket::PacketSize(int Waiting) {
  // The largest packet a read hands out, as WaitingData caps it.
  return SSLActive() ? 65536 : Waiting;
}

std::string TTCPBlockSocket::GetErrorDescEx() {
  if (LastError() == -2 && FSSL->LastError() != 0) return FSSL->LastErrorDesc();
  return TSocksBlockSocket::GetErrorDescEx();
}

void TTCPBlockSocket::SSLDoConnect() {
  ResetLastError();
  // Bytes that arrived in plain text before the handshake are not part of the protected
  // stream: a man in the middle could have appended them to the STARTTLS/STLS reply to have
  // them read as if they came through TLS (RFC 7457 section 2.2). They are dropped.
  ClearLineBuffer();
  if (!FSSL->Connect()) SetLastError(-2);
  ExceptCheck();
}

void TTCPBlockSocket::SSLDoShutdown() {
  ResetLastError();
  FSSL->BiShutdown();
}

bool TTCPBlockSocket::SSLAcceptConnection() {
  ResetLastError();
  if (!FSSL->Accept()) SetLastError(-2);
  ExceptCheck();
  return LastError() == 0;
}

} // namespace netloom
