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
  FSSLPeerClosed = false;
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

void TTCPBlockSocket::Listen() {
  TSocksBlockSocket::Listen();
}

int TTCPBlockSocket::Accept() {
  return TSocksBlockSocket::Accept();
}

int TTCPBlockSocket::SendBuffer(const void* Buffer, int Length) {
  if (!SSLActive()) return TSocksBlockSocket::SendBuffer(Buffer, Length);
  if (TestStopFlag()) return 0;
  ResetLastError();
  DoMonitor(true, Buffer, Length);
  const char* bytes = static_cast<const char*>(Buffer);
  int chunk = SendMaxChunk() > 0 ? SendMaxChunk() : 65536;
  int sent = 0;
  while (sent < Length) {
    int piece = std::min(chunk, Length - sent);
    LimitSendBandwidth(piece);
    int result = FSSL->SendBuffer(bytes + sent, piece);
    if (FSSL->LastError() != 0) {
      SetLastError(-2);
      break;
    }
    if (result <= 0) {
      // The plug-in refuses to write because the peer has closed the TLS connection; trying
      // the piece again would never end.
      SetLastError(ECONNRESET);
      break;
    }
    sent += result;
    AfterSend(result);
  }
  ExceptCheck();
  return sent;
}

int TTCPBlockSocket::RecvBuffer(void* Buffer, int Length) {
  if (!SSLActive()) return TSocksBlockSocket::RecvBuffer(Buffer, Length);
  if (TestStopFlag()) return 0;
  ResetLastError();
  if (Length <= 0) return 0;
  LimitRecvBandwidth(Length);
  int result = FSSL->RecvBuffer(Buffer, Length);
  if (FSSL->LastError() != 0) {
    SetLastError(-2);
  } else if (result <= 0) {
    // The peer's TLS closure: no data and no error, and the next wait normally finds the
    // connection closed. Raw bytes behind the closure would keep WaitingData above 0 while the
    // plug-in reads nothing, so a second closure in a row ends the reading with 104.
    if (FSSLPeerClosed) SetLastError(ECONNRESET);
    FSSLPeerClosed = true;
    result = 0;
  }
  ExceptCheck();
  if (result > 0) {
    FSSLPeerClosed = false;
    AfterRecv(Buffer, result);
  }
  return result;
}

int TTCPBlockSocket::WaitingData() {
  if (SSLActive() && Socket() != -1) {
    int pending = FSSL->WaitingData();
    if (pending > 0) return std::min(pending, 65536);
  }
  return TSocksBlockSocket::WaitingData();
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
  FSSLPeerClosed = false;
  if (!FSSL->Connect()) SetLastError(-2);
  ExceptCheck();
}

void TTCPBlockSocket::SSLDoShutdown() {
  ResetLastError();
  FSSL->BiShutdown();
}

bool TTCPBlockSocket::SSLAcceptConnection() {
  ResetLastError();
  FSSLPeerClosed = false;
  if (!FSSL->Accept()) SetLastError(-2);
  ExceptCheck();
  return LastError() == 0;
}

} // namespace netloom
