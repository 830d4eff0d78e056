// A real GNU pop3d (mailutils) for the tests: one stand-alone instance on free loopback ports
// from tests/peers/gnu_pop3d.sh, every file of it under a temporary directory that is removed
// again. Its plain port offers STLS, its second port is implicit TLS. The test user is a system
// user, netloomp3/pop3test (made when missing, and left in place); the greeting carries an APOP
// time stamp and both APOP and USER/PASS work. The mailbox is an mbox file.
//
// pop3d writes the mbox anew at the QUIT of a session that read it: it adds X-UIDL, X-IMAPbase,
// X-UID and Status header fields to the messages (docs/peers.md).
#pragma once

#include <string>
#include <vector>

#include "dovecot_peer.h"
#include "pop3_peer.h"

namespace netloom_test {

class TGnuPop3dPeer : public TScriptPop3Peer {
public:
  // MinTLS: the lowest TLS version the server accepts, "TLSv1.2" or "TLSv1.3".
  explicit TGnuPop3dPeer(const TTestCerts& Certs, std::string MinTLS = "TLSv1.2");

  std::string Name() const override { return "GNU pop3d"; }
  std::string Log() const override;
  std::string User() const override { return "netloomp3"; }
  std::string Password() const override { return "pop3test"; }
  // Writes the mbox: each message with LF line ends after a "From " line of its own, and a ">"
  // more before every line that begins with ">"s and "From " (mboxrd), which pop3d removes again.
  bool SetMailbox(const std::vector<std::string>& Messages) override;
  // The "From " lines of the mbox.
  int MessageCount() const override;
  std::string MboxFile() const { return InstanceDir() + "/spool/" + User(); }

protected:
  std::string Script() const override { return "gnu_pop3d.sh"; }
  std::vector<std::string> ConfigArgs() const override { return {}; }
  std::vector<std::string> Command() const override;
  std::string CommandLog() const override { return InstanceDir() + "/pop3d.log"; }
};

} // namespace netloom_test
