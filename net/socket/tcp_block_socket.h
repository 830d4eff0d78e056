// TTCPBlockSocket: the TCP connection every protocol client owns. On the plain path it is the
// block socket with a half close on CloseSocket and an after-connect hook; once its TLS plug-in
// has completed a handshake (SSLDoConnect), its raw read, raw write and waiting-data count go
// through the plug-in, so every reader and writer of TBlockSocket works on the TLS connection.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "net/socket/block_socket.h"
#include "net/socket/custom_ssl.h"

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

  // Connects (the proxy roads go first once configured), then calls OnAfterConnect when
  // LastError is 0.
  void Connect(const std::string& IP, const std::string& Port) override;
  // Shuts TLS down, then with a clean state half-closes the sending direction so the peer sees
  // the end of the data, drains what still arrives, and closes.
  void CloseSocket() override;
  void Listen() override;
  int Accept() override;

  // Through the TLS plug-in while TLS is active, else the plain system calls.
  int SendBuffer(const void* Buffer, int Length) override;
  int RecvBuffer(void* Buffer, int Length) override;
  int WaitingData() override;

  // The text of -2 is the plug-in's own error text when it has one.
  std::string GetErrorDescEx() override;
  int GetSocketType() override { return SOCK_STREAM; }
  int GetSocketProtocol() override { return IPPROTO_TCP; }

  // Client handshake over the connected descriptor; -2 when the plug-in fails.
  void SSLDoConnect();
  // Two-way TLS closure; the TCP connection stays open for plain use.
  void SSLDoShutdown();
  // Server handshake on an accepted descriptor; true when it succeeded (-2 otherwise).
  bool SSLAcceptConnection();

  TCustomSSL& SSL() { return *FSSL; }
  const THookAfterConnect& OnAfterConnect() const { return FOnAfterConnect; }
  void SetOnAfterConnect(THookAfterConnect Value) { FOnAfterConnect = std::move(Value); }

private:
  bool SSLActive() const { return FSSL->SSLEnabled(); }

  THookAfterConnect FOnAfterConnect;
  std::unique_ptr<TCustomSSL> FSSL;
  // The plug-in reported the peer's TLS closure on the previous read.
  bool FSSLPeerClosed = false;
};

} // namespace netloom
