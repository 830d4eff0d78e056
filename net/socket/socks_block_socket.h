// TSocksBlockSocket: the SOCKS layer between the plain socket and the TCP socket. It holds the
// SOCKS settings and codes the messages of SOCKS 4, its 4a extension for host names, and SOCKS 5
// (RFC 1928) with user-and-password authentication (RFC 1929). TTCPBlockSocket::Connect takes the
// SOCKS road when SocksIP is set.
//
// Every read of the negotiation is bounded: the messages have fixed or one-byte-length sizes, and
// each read ends within SocksTimeout in total, however the proxy doles out its bytes.
#pragma once

#include <cstdint>
#include <string>

#include "net/socket/block_socket.h"

namespace netloom {

// The SOCKS version.
enum TSocksType : int { ST_Socks5, ST_Socks4 };

class TSocksBlockSocket : public TBlockSocket {
public:
  TSocksBlockSocket() = default;

  // Sends the SOCKS 5 greeting (method 00, and 02 when a user name is set) and, when the proxy
  // picks 02, the user name and password (RFC 1929). SOCKS 4 has no greeting: true at once. True
  // on success, with UsingSocks set. A user name or password longer than 255 bytes fails with 22
  // before anything is sent; read errors leave 110 or 104; a refusal leaves LastError 0.
  bool SocksOpen();
  // Sends one request: Cmd 1 (connect) or 2 (bind) for IP:Port, coded by SocksCode. True when it
  // went out; false with the error of SocksCode or of the send.
  bool SocksRequest(uint8_t Cmd, const std::string& IP, const std::string& Port);
  // Reads one reply and takes its address with SocksDecode. True for reply code 0 or 90 (the
  // success codes of SOCKS 5 and SOCKS 4); SocksLastError holds the code (-1 when no whole reply
  // was read). Read errors leave 110 or 104; a bad version or failure code leaves LastError 0.
  bool SocksResponse();
  // The address and port part of a request (after the version, command and, for SOCKS 5, the
  // reserved byte). Empty, with LastError set, when the target cannot be sent: 1 for a name that
  // does not resolve with SocksResolver off, 22 for a name that is empty, too long for its
  // one-byte length or holds a blank, a control byte or a 0 byte, or for a SOCKS 4 user id with
  // a 0 byte, 97 for an IPv6 address to a SOCKS 4 proxy.
  std::string SocksCode(const std::string& IP, const std::string& Port);
  // Takes the address and port out of a whole reply into the response fields.
  void SocksDecode(const std::string& Value);

  const std::string& SocksIP() const { return FSocksIP; }
  void SetSocksIP(std::string Value) { FSocksIP = std::move(Value); }
  const std::string& SocksPort() const { return FSocksPort; }
  void SetSocksPort(std::string Value) { FSocksPort = std::move(Value); }
  int SocksTimeout() const { return FSocksTimeout; }
  void SetSocksTimeout(int Value) { FSocksTimeout = Value; }
  const std::string& SocksUsername() const { return FSocksUsername; }
  void SetSocksUsername(std::string Value) { FSocksUsername = std::move(Value); }
  const std::string& SocksPassword() const { return FSocksPassword; }
  void SetSocksPassword(std::string Value) { FSocksPassword = std::move(Value); }
  bool UsingSocks() const { return FUsingSocks; }
  bool SocksResolver() const { return FSocksResolver; }
  void SetSocksResolver(bool Value) { FSocksResolver = Value; }
  int SocksLastError() const { return FSocksLastError; }
  TSocksType SocksType() const { return FSocksType; }
  void SetSocksType(TSocksType Value) { FSocksType = Value; }

protected:
  // Connects to the proxy, negotiates and asks it to connect to IP:Port; the outcome in
  // LastError (-2 when the proxy refused). HR_Connect is reported for the proxy, then for the
  // target. A failed negotiation leaves the connection to the proxy open.
  void SocksDoConnect(const std::string& IP, const std::string& Port);

  // Reply and target of the last SOCKS connect, for the address getters.
  std::string FSocksResponseIP;
  std::string FSocksResponsePort;
  std::string FSocksLocalIP;
  std::string FSocksLocalPort;
  std::string FSocksRemoteIP;
  std::string FSocksRemotePort;
  bool FUsingSocks = false;

private:
  // Exactly Len bytes of the reply, within SocksTimeout in total; empty on an error.
  std::string ReadReply(int Len);
  // Sets and publishes an error found before anything was sent.
  void Refuse(int Code);

  std::string FSocksIP;
  std::string FSocksPort = "1080";
  int FSocksTimeout = 60000;
  std::string FSocksUsername;
  std::string FSocksPassword;
  bool FSocksResolver = true;
  int FSocksLastError = 0;
  TSocksType FSocksType = ST_Socks5;
};

// True when Name may travel as a host name in a proxy request: not empty, and without a blank,
// a control byte or a 0 byte, any of which a proxy could read as the end of the name or of the
// request line.
bool IsProxyHostName(std::string_view Name);

} // namespace netloom
