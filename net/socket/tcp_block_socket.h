// TTCPBlockSocket: the TCP connection every protocol client owns. On the plain path it is the
// block socket with a half close on CloseSocket and an after-connect hook. Connect reaches the
// target through a SOCKS proxy (TSocksBlockSocket) or an HTTP CONNECT tunnel (RFC 9110 section
// 9.3.6) when one is configured; TLS then runs end to end through the proxy. Once its TLS plug-in
// has completed a handshake (SSLDoConnect), the transport under the block socket's one send
// loop, line buffer and wait is the plug-in, so every reader and writer of TBlockSocket works on
// the TLS connection with the same time-outs.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "net/socket/custom_ssl.h"
#include "net/socket/socks_block_socket.h"

namespace netloom {

class TTCPBlockSocket;

using THookAfterConnect = std::function<void(TTCPBlockSocket& Sender)>;

class TTCPBlockSocket : public TSocksBlockSocket {
public:
  // Takes its TLS plug-in from SSLImplementation().
  TTCPBlockSocket();
  // Takes its TLS plug-in from the given factory.
  explicit TTCPBlockSocket(const TSSLClass& SSLPlugin);
  ~TTCPBlockSocket() override;

  // Connects to IP:Port through the SOCKS proxy when SocksIP is set, else through an HTTP
  // CONNECT tunnel when HTTPTunnelIP is set, else directly; then calls OnAfterConnect when
  // LastError is 0. A failed negotiation leaves the connection to the proxy open.
  void Connect(const std::string& IP, const std::string& Port) override;
  // Shuts TLS down, then with a clean state half-closes the sending direction so the peer sees
  // the end of the data, drains what still arrives, and closes.
  void CloseSocket() override;
  // Drops the TLS state with the descriptor, so that the next connection starts in plain.
  void AbortSocket() override;
  void Listen() override;
  int Accept() override;

  // The text of -2 is the plug-in's own error text when it has one.
  // Through SOCKS: the proxy's bound address as it reported it (local) and the target as given
  // (remote); through a tunnel: the target as sent (remote). Else the descriptor's addresses.
  std::string GetLocalSinIP() override;
  std::string GetRemoteSinIP() override;
  int GetLocalSinPort() override;
  int GetRemoteSinPort() override;

  std::string GetErrorDescEx() override;
  int GetSocketType() override { return SOCK_STREAM; }
  int GetSocketProtocol() override { return IPPROTO_TCP; }

  // Client handshake over the connected descriptor; -2 when the plug-in fails. The handshake
  // waits for the peer at most ConnectionTimeout (60 s when that is 0) at a time, or in total
  // when InterPacketTimeout is off.
  void SSLDoConnect();
  // Two-way TLS closure; the TCP connection stays open for plain use.
  void SSLDoShutdown();
  // Server handshake on an accepted descriptor; true when it succeeded (-2 otherwise).
  bool SSLAcceptConnection();

  TCustomSSL& SSL() { return *FSSL; }
  const THookAfterConnect& OnAfterConnect() const { return FOnAfterConnect; }
  void SetOnAfterConnect(THookAfterConnect Value) { FOnAfterConnect = std::move(Value); }

  const std::string& HTTPTunnelIP() const { return FHTTPTunnelIP; }
  void SetHTTPTunnelIP(std::string Value) { FHTTPTunnelIP = std::move(Value); }
  const std::string& HTTPTunnelPort() const { return FHTTPTunnelPort; }
  void SetHTTPTunnelPort(std::string Value) { FHTTPTunnelPort = std::move(Value); }
  // The last tunnel request was accepted.
  bool HTTPTunnel() const { return FHTTPTunnel; }
  const std::string& HTTPTunnelUser() const { return FHTTPTunnelUser; }
  void SetHTTPTunnelUser(std::string Value) { FHTTPTunnelUser = std::move(Value); }
  const std::string& HTTPTunnelPass() const { return FHTTPTunnelPass; }
  void SetHTTPTunnelPass(std::string Value) { FHTTPTunnelPass = std::move(Value); }
  // Milliseconds the proxy's whole reply head may take.
  int HTTPTunnelTimeout() const { return FHTTPTunnelTimeout; }
  void SetHTTPTunnelTimeout(int Value) { FHTTPTunnelTimeout = Value; }

protected:
  // Connects to the tunnel proxy and asks it for a tunnel to IP:Port (the port sent as a
  // number, an IPv6 address in brackets, Basic authorization with HTTPTunnelUser). The outcome
  // in LastError: 111 when the proxy answers with a status other than 2xx or none at all, 22
  // when IP holds a blank, control byte or 0 byte (nothing is sent), 110 when the reply head
  // does not end within HTTPTunnelTimeout, 105 when it is too long, 104 when the proxy closed.
  void HTTPTunnelDoConnect(const std::string& IP, const std::string& Port);

  // The TLS plug-in while TLS is active, else the plain descriptor.
  int TransportRecv(void* Buffer, int Length) override;
  int TransportSend(const void* Buffer, int Length) override;
  int TransportPending() override;
  // A record may be larger than the raw bytes seen so far: the plug-in is asked for a whole
  // packet's worth and gives what it has.
  int PacketSize(int Waiting) override;

private:
  bool SSLActive() const { return FSSL->SSLEnabled(); }
  // After the plug-in moved nothing without an error: waits for what it needs. True when the
  // call is to be made again, false with LastError set (104 for the peer's closure).
  bool AwaitPlugIn();
  // Reads the tunnel proxy's reply head; HTTPTunnel tells whether the last status line was 2xx.
  void ReadTunnelReply();

  THookAfterConnect FOnAfterConnect;
  std::unique_ptr<TCustomSSL> FSSL;
  std::string FHTTPTunnelIP;
  std::string FHTTPTunnelPort;
  bool FHTTPTunnel = false;
  std::string FHTTPTunnelRemoteIP;
  std::string FHTTPTunnelRemotePort;
  std::string FHTTPTunnelUser;
  std::string FHTTPTunnelPass;
  int FHTTPTunnelTimeout = 30000;
};

// For the span of a protocol client's connect and TLS handshake: a socket without a
// ConnectionTimeout of its own gets the client's reply time-out, so that a server address that
// drops packets does not hold the caller for the kernel's SYN retries (minutes). The socket's
// own setting comes back afterwards.
class TConnectTimeoutScope {
public:
  TConnectTimeoutScope(TTCPBlockSocket& Sock, int Timeout)
      : FSock(Sock), FSaved(Sock.ConnectionTimeout()) {
    if (FSaved <= 0 && Timeout > 0) FSock.SetConnectionTimeout(Timeout);
  }
  ~TConnectTimeoutScope() { FSock.SetConnectionTimeout(FSaved); }
  TConnectTimeoutScope(const TConnectTimeoutScope&) = delete;
  TConnectTimeoutScope& operator=(const TConnectTimeoutScope&) = delete;

private:
  TTCPBlockSocket& FSock;
  int FSaved;
};

// Why the server's certificate was not accepted in the TLS handshake just made on Sock, in words
// a user understands ("the server's certificate has expired"), or "" when the certificate was
// not the reason. Host is the name the certificate had to be made out to.
std::string CertificateProblem(TTCPBlockSocket& Sock, std::string_view Host);

// Why the last connect or TLS handshake of Sock to Host:Port failed, in words a user understands:
// the certificate's problem, the handshake's own reason, a refused connection, a time-out, or the
// socket's error text.
std::string ConnectionFailure(TTCPBlockSocket& Sock, std::string_view Host, std::string_view Port);

} // namespace netloom
