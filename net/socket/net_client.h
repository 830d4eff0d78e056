// TNetClient: the base of the protocol clients. It only carries the connection settings; each
// client creates its own TTCPBlockSocket and hands these values to it for every connection.
#pragma once

#include <string>

namespace netloom {

class TNetClient {
public:
  TNetClient() = default;
  virtual ~TNetClient() = default;
  TNetClient(const TNetClient&) = delete;
  TNetClient& operator=(const TNetClient&) = delete;

  // Host name or address of the server.
  const std::string& TargetHost() const { return FTargetHost; }
  void SetTargetHost(std::string Value) { FTargetHost = std::move(Value); }
  // Port number or service name of the server.
  const std::string& TargetPort() const { return FTargetPort; }
  void SetTargetPort(std::string Value) { FTargetPort = std::move(Value); }
  // Local address to bind before connecting; "0.0.0.0" binds nothing.
  const std::string& IPInterface() const { return FIPInterface; }
  void SetIPInterface(std::string Value) { FIPInterface = std::move(Value); }
  // Milliseconds to wait for each piece of a reply.
  int Timeout() const { return FTimeout; }
  void SetTimeout(int Value) { FTimeout = Value; }
  const std::string& UserName() const { return FUserName; }
  void SetUserName(std::string Value) { FUserName = std::move(Value); }
  const std::string& Password() const { return FPassword; }
  void SetPassword(std::string Value) { FPassword = std::move(Value); }

private:
  std::string FTargetHost = "127.0.0.1";
  std::string FTargetPort = "0";
  std::string FIPInterface = "0.0.0.0";
  int FTimeout = 5000;
  std::string FUserName;
  std::string FPassword;
};

} // namespace netloom
