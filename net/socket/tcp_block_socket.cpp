#include "net/socket/tcp_block_socket.h"

#include <algorithm>
#include <cerrno>
#include <sys/socket.h>

#include "net/codec/transfer_codec.h"

namespace netloom {

namespace {

// Bounds on the tunnel proxy's reply head: a status line and a few header lines are expected.
constexpr size_t kTunnelLineMax = 8192;
constexpr size_t kTunnelHeadMax = 65536;

// A port kept as decimal text; 0 when it is not one.
int DecimalPort(const std::string& Value) {
  if (Value.empty() || Value.size() > 5) return 0;
  int result = 0;
  for (char c : Value) {
    if (c < '0' || c > '9') return 0;
    result = result * 10 + (c - '0');
  }
  return result <= 65535 ? result : 0;
}

// RFC 9112 section 4: status-line = HTTP-version SP status-code SP [ reason-phrase ], with a
// three-digit code; the reason may be missing altogether. True for a 2xx code.
bool IsSuccessStatusLine(std::string_view Line) {
  if (!Line.empty() && Line.back() == '\r') Line.remove_suffix(1);
  if (Line.size() < 12 || Line[8] != ' ' || (Line.size() > 12 && Line[12] != ' ')) return false;
  for (size_t i = 9; i < 12; ++i) {
    if (Line[i] < '0' || Line[i] > '9') return false;
  }
  return Line[9] == '2';
}

} // namespace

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
  // The address getters speak of the last connection only: a plain connect after a proxied one
  // must not report the proxy's view.
  FUsingSocks = false;
  FHTTPTunnel = false;
  // SOCKS wins when both proxies are set. Every road leaves its outcome in LastError, so the
  // after-connect hook below serves all three.
  if (!SocksIP().empty()) {
    SocksDoConnect(IP, Port);
  } else if (!FHTTPTunnelIP.empty()) {
    HTTPTunnelDoConnect(IP, Port);
  } else {
    TSocksBlockSocket::Connect(IP, Port);
  }
  if (LastError() == 0 && FOnAfterConnect) FOnAfterConnect(*this);
}

void TTCPBlockSocket::HTTPTunnelDoConnect(const std::string& IP, const std::string& Port) {
  // A service name goes out as its number: the request target of CONNECT is host ":" port
  // (RFC 9110 section 9.3.6, authority-form of RFC 9112 section 3.2.3).
  const std::string port = std::to_string(ResolvePort(Port));
  TSocksBlockSocket::Connect(FHTTPTunnelIP, FHTTPTunnelPort);
  if (LastError() != 0) return;
  FHTTPTunnel = false;
  // A blank or line break in the target would end the request line early and let the caller's
  // input write request lines of its own.
  if (!IsProxyHostName(IP)) {
    SetLastError(EINVAL);
    ExceptCheck();
    return;
  }
  // RFC 3986 section 3.2.2: an IPv6 literal is written in brackets.
  const std::string host = IsIP6(IP) ? "[" + IP + "]" : IP;
  SendString("CONNECT " + host + ":" + port + " HTTP/1.0\r\n");
  if (LastError() == 0 && !FHTTPTunnelUser.empty()) {
    // RFC 9110 section 11.7.2 with the Basic scheme of RFC 7617.
    SendString("Proxy-Authorization: Basic " +
               EncodeBase64(FHTTPTunnelUser + ":" + FHTTPTunnelPass) + "\r\n");
  }
  if (LastError() == 0) SendString("\r\n");
  if (LastError() != 0) return;
  ReadTunnelReply();
  if (LastError() == 0 && !FHTTPTunnel) {
    SetLastError(ECONNREFUSED);
    ExceptCheck();
  }
  FHTTPTunnelRemoteIP = host;
  FHTTPTunnelRemotePort = port;
}

void TTCPBlockSocket::ReadTunnelReply() {
  // Lines end at LF (a CR before it stays); the head ends at an empty line or a lone CR, and
  // nothing after it is read: from there on the connection carries the target's bytes. The
  // head is bounded in bytes, and in time as a whole, so that a proxy that never ends it or
  // trickles it cannot hold the caller.
  const int savedMaxLine = MaxLineLength();
  const bool savedInterPacket = InterPacketTimeout();
  SetMaxLineLength(static_cast<int>(kTunnelLineMax));
  SetInterPacketTimeout(false);
  const auto start = TWaitClock::TClock::now();
  size_t headBytes = 0;
  try {
    for (;;) {
      const long long left = FHTTPTunnelTimeout - TWaitClock::Elapsed(start);
      if (FHTTPTunnelTimeout >= 0 && left <= 0) {
        SetLastError(ETIMEDOUT);
        ExceptCheck();
        break;
      }
      std::string line = RecvTerminated(FHTTPTunnelTimeout < 0 ? -1 : static_cast<int>(left), "\n");
      if (LastError() != 0) break;
      headBytes += line.size() + 1;
      if (headBytes > kTunnelHeadMax) {
        SetLastError(ENOBUFS);
        ExceptCheck();
        break;
      }
      // An interim reply may come first: the last status line decides.
      if (line.starts_with("HTTP/")) FHTTPTunnel = IsSuccessStatusLine(line);
      if (line.empty() || line == "\r") break;
    }
  } catch (...) {
    SetMaxLineLength(savedMaxLine);
    SetInterPacketTimeout(savedInterPacket);
    throw;
  }
  SetMaxLineLength(savedMaxLine);
  SetInterPacketTimeout(savedInterPacket);
  // A head that did not end is no tunnel, whatever its status line said.
  if (LastError() != 0) FHTTPTunnel = false;
}

std::string TTCPBlockSocket::GetLocalSinIP() {
  if (FUsingSocks) return FSocksLocalIP;
  return TSocksBlockSocket::GetLocalSinIP();
}

std::string TTCPBlockSocket::GetRemoteSinIP() {
  if (FUsingSocks) return FSocksRemoteIP;
  if (FHTTPTunnel) return FHTTPTunnelRemoteIP;
  return TSocksBlockSocket::GetRemoteSinIP();
}

int TTCPBlockSocket::GetLocalSinPort() {
  if (FUsingSocks) return DecimalPort(FSocksLocalPort);
  return TSocksBlockSocket::GetLocalSinPort();
}

int TTCPBlockSocket::GetRemoteSinPort() {
  if (FUsingSocks) return ResolvePort(FSocksRemotePort);
  if (FHTTPTunnel) return DecimalPort(FHTTPTunnelRemotePort);
  return TSocksBlockSocket::GetRemoteSinPort();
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

// --- failures in words ---------------------------------------------------------------------------

std::string CertificateProblem(TTCPBlockSocket& Sock, std::string_view Host) {
  if (Sock.LastError() != -2) return "";
  // RFC 5280 section 6: the chain must lead to a trusted authority and be valid now; RFC 6125:
  // it must name the host. The numbers are X509_V_ERR_*.
  switch (Sock.SSL().GetVerifyCert()) {
  case 0: // verified
  case 1: // no verification took place
    return "";
  case 9:
    return "the server's certificate is not valid yet";
  case 10:
    return "the server's certificate has expired";
  case 18:
  case 19:
  case 20:
  case 21:
    return "the server's certificate is not signed by an authority this computer trusts";
  case 62:
    return "the server's certificate is not made out to " + std::string(Host);
  default:
    return "the server's certificate could not be verified (code " +
           std::to_string(Sock.SSL().GetVerifyCert()) + ")";
  }
}

std::string ConnectionFailure(TTCPBlockSocket& Sock, std::string_view Host, std::string_view Port) {
  const std::string where = std::string(Host) + " port " + std::string(Port);
  if (const std::string problem = CertificateProblem(Sock, Host); !problem.empty()) return problem;
  switch (Sock.LastError()) {
  case -2: {
    // The library's text without its code ("error:0A00010B:SSL routines::wrong version
    // number").
    const std::string& text = Sock.SSL().LastErrorDesc();
    const size_t colon = text.rfind(':');
    return "the TLS handshake with " + where + " failed (" +
           (colon == std::string::npos ? text : text.substr(colon + 1)) + ")";
  }
  case ECONNREFUSED:
    return "nothing answers at " + where + " (connection refused)";
  case ETIMEDOUT:
    return "no answer from " + where + " in time";
  default:
    return "no connection to " + where + " (" + Sock.LastErrorDesc() + ")";
  }
}

} // namespace netloom
