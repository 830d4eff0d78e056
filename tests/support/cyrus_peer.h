// A real Cyrus POP3 server for the tests: one stand-alone instance on free loopback ports from
// tests/peers/cyrus.sh, every file of it under a temporary directory that is removed again. Its
// plain port offers STLS, its second port is implicit TLS. Its package is unpacked into the
// build folder on first use (it cannot be installed beside Dovecot's). The test user,
// netloomp3/pop3test, lives in a SASL database of the instance; the greeting carries an APOP
// time stamp and both APOP and USER/PASS work. Mail is delivered through LMTP.
//
// Delivery adds header fields to every message (Return-Path, Received, X-Cyrus-Session-Id,
// X-Sieve; Message-ID and Date where they are missing), turns 8-bit header bytes into "X" and
// refuses a message whose header it cannot parse (docs/peers.md). Cyrus logs to syslog only.
#pragma once

#include <string>
#include <vector>

#include "dovecot_peer.h"
#include "pop3_peer.h"

namespace netloom_test {

class TCyrusPeer : public TScriptPop3Peer {
public:
  // MinTLS: the lowest TLS version the server accepts, "TLSv1.2" or "TLSv1.3".
  explicit TCyrusPeer(const TTestCerts& Certs, std::string MinTLS = "TLSv1.2");

  std::string Name() const override { return "Cyrus"; }
  // The master process's own output and that of the last fill; the services log to syslog.
  std::string Log() const override;
  std::string User() const override { return "netloomp3"; }
  std::string Password() const override { return "pop3test"; }
  // Empties the INBOX and delivers each message through LMTP (cyrus.sh fill). False when Cyrus
  // refuses one.
  bool SetMailbox(const std::vector<std::string>& Messages) override;
  // From the INBOX's index (mbexamine); -1 when it cannot be read.
  int MessageCount() const override;

protected:
  std::string Script() const override { return "cyrus.sh"; }
  std::vector<std::string> ConfigArgs() const override { return {PeerPackagesDir()}; }
  std::vector<std::string> Command() const override;
  std::string CommandLog() const override { return InstanceDir() + "/master.log"; }
};

} // namespace netloom_test
