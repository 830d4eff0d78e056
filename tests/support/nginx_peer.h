// A real nginx HTTP server for the tests: one stand-alone instance on free loopback ports, every
// file of it under a temporary directory that is removed again.
//
// The instance comes from tests/peers/nginx.sh (its configuration and files) and the build's test
// certificates (TTestCerts, dovecot_peer.h). One port is plain HTTP, the other HTTPS for
// localhost / 127.0.0.1 / ::1 signed by the test CA.
//
//   netloom_test::TTestCerts certs;
//   netloom_test::TNginxPeer web(certs);
//   if (!web.Start()) FAIL() << web.Error();
//   ... GET http://127.0.0.1:<web.PlainPort()>/hello.txt ...
//
// nginx's master must be root to run its workers as nobody.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include "tests/support/dovecot_peer.h"

namespace netloom_test {

class TNginxPeer {
public:
  explicit TNginxPeer(const TTestCerts& Certs);
  // Stops the server and removes its directory.
  ~TNginxPeer();
  TNginxPeer(const TNginxPeer&) = delete;
  TNginxPeer& operator=(const TNginxPeer&) = delete;

  // Starts the server in the foreground as a child process and waits until both ports accept
  // connections. False, with the reason in Error(), when that fails.
  bool Start();
  // SIGTERM and wait (SIGKILL after 10 s).
  void Stop();

  int PlainPort() const { return FPlainPort; }
  int TLSPort() const { return FTLSPort; }
  const std::string& Error() const { return FError; }
  // The directory the files are served from.
  std::string WwwDir() const { return FDir + "/www"; }
  // The access log's lines so far: "<connection number> <request number on it> "<request
  // line>" <status>" (nginx writes a line once the request is done).
  std::vector<std::string> AccessLog() const;

private:
  bool StartOnce();

  const TTestCerts& FCerts;
  std::string FDir;
  std::string FError;
  int FPlainPort = 0;
  int FTLSPort = 0;
  pid_t FPid = -1;
};

} // namespace netloom_test
