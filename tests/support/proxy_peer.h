// A real proxy on a free loopback port for the socket tests, started from tests/peers/proxies.sh
// (Dante, microsocks, OpenSSH's dynamic forwarding, squid or tinyproxy) and stopped again; all
// its files live in a temporary directory that is removed with it.
//
//   netloom_test::TProxyPeer squid("squid", "puser", "ppass");
//   if (!squid.Start()) FAIL() << squid.Error();
//   sock.SetHTTPTunnelIP("127.0.0.1");
//   sock.SetHTTPTunnelPort(std::to_string(squid.Port()));
#pragma once

#include <string>
#include <sys/types.h>

namespace netloom_test {

class TProxyPeer {
public:
  // Kind: "dante", "microsocks", "ssh", "squid" or "tinyproxy"; with a user the proxy asks for
  // credentials (dante, microsocks, squid, tinyproxy).
  explicit TProxyPeer(std::string Kind, std::string User = "", std::string Password = "");
  // Stops the proxy and removes its directory.
  ~TProxyPeer();
  TProxyPeer(const TProxyPeer&) = delete;
  TProxyPeer& operator=(const TProxyPeer&) = delete;

  // Starts the proxy as a child process and waits until its port accepts connections (at most
  // 15 s). False, with the reason in Error(), when that fails.
  bool Start();
  void Stop();

  int Port() const { return FPort; }
  std::string PortText() const { return std::to_string(FPort); }
  const std::string& Error() const { return FError; }

private:
  bool StartOnce();

  std::string FKind;
  std::string FUser;
  std::string FPassword;
  std::string FDir;
  std::string FError;
  int FPort = 0;
  pid_t FPid = -1;
};

} // namespace netloom_test
