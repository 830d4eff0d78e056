// A real Courier POP3 server for the tests: one stand-alone instance on free loopback ports from
// tests/peers/courier.sh, in mount and pid namespaces of its own, every file of it under a
// temporary directory that is removed again. Its plain port offers STLS, its second port is
// implicit TLS. Its package is unpacked into the build folder on first use (it cannot be
// installed beside Dovecot's). The test user is a system user, netloomp3/pop3test (made when
// missing, and left in place), checked through PAM: USER/PASS only, the greeting has no APOP
// time stamp. The mailbox is a Maildir.
//
// Courier lists UTF8 in CAPA (RFC 6856): to a session that has not sent UTF8, it serves a
// message with raw 8-bit header bytes as a notice of its own with the message attached
// (docs/peers.md).
#pragma once

#include <string>
#include <vector>

#include "dovecot_peer.h"
#include "pop3_peer.h"

namespace netloom_test {

class TCourierPeer : public TScriptPop3Peer {
public:
  // MinTLS: the lowest TLS version the server accepts, "TLSv1.2" or "TLSv1.3".
  explicit TCourierPeer(const TTestCerts& Certs, std::string MinTLS = "TLSv1.2");

  std::string Name() const override { return "Courier"; }
  std::string Log() const override;
  std::string User() const override { return "netloomp3"; }
  std::string Password() const override { return "pop3test"; }
  // Writes one Maildir file per message, with LF line ends: Courier sends a file's bytes as they
  // are, and a CR kept before the LF would go out as CR CR LF.
  bool SetMailbox(const std::vector<std::string>& Messages) override;
  // The files in new/ and cur/.
  int MessageCount() const override;
  std::string Maildir() const { return InstanceDir() + "/mail/Maildir"; }

protected:
  std::string Script() const override { return "courier.sh"; }
  std::vector<std::string> ConfigArgs() const override { return {PeerPackagesDir()}; }
  std::vector<std::string> Command() const override;
  std::vector<std::string> UnshareOptions() const override;
  std::string CommandLog() const override { return InstanceDir() + "/run.log"; }
};

} // namespace netloom_test
