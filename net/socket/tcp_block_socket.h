// TTCPBlockSocket: the TCP connection every protocol client owns. On the plain path it is the
// block socket with a half close on CloseSocket and an after-connect hook; once its TLS plug-in
// has completed a handshake (SSLDoConnect), the transport under the block socket's one send
// loop, line buffer and wait is the plug-in, so every reader and writer of TBlockSocket works on
// the TLS connection with the same time-outs.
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
  // Drops the TLS state with the descriptor, so that the next connection starts in plain.
  void AbortSocket() override;
  void Listen() override;
  int Accept() override;

  // The text of -2 is the plug-in's own error text when it has one.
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

protected:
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

  THookAfterConnect FOnAfterConnect;
  std::unique_ptr<TCustomSSL> FSSL;
};

} // namespace netloom
