// A real Dovecot POP3 server for the tests and benchmarks: one stand-alone instance on free
// loopback ports, every file of it under a temporary directory that is removed again.
//
// The instance comes from tests/peers/dovecot.sh (its configuration) and tests/peers/gen_certs.sh
// (the test CA and the server certificate for localhost / 127.0.0.1 / ::1, made once per build
// folder by tests/peers/CMakeLists.txt). Its plain port offers STLS, its second port is implicit
// TLS; users alice/secret and bob/hunter2 are stored in plain text, so the greeting carries an
// APOP time stamp and both APOP and USER/PASS work. The caller fills the Maildirs.
//
//   netloom_test::TTestCerts certs;                  // the build's test certificates
//   netloom_test::TDovecotPeer pop(certs);           // not running yet
//   if (!pop.Start()) FAIL() << pop.Error();
//   pop.SetMailbox("alice", {"Subject: one\r\n\r\nbody\r\n"});
//   ... connect to 127.0.0.1:pop.PlainPort() or pop.TLSPort(), trust certs.CAFile() ...
//
// Dovecot runs its login, auth and mail processes as other users, so this needs root.
// It uses no test framework, so the benchmarks use it as well.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "pop3_peer.h"

namespace netloom_test {

// The directory of dovecot.sh and gen_certs.sh in the source tree.
std::string PeersDir();

// Process helpers shared by the peers.
// Runs a program with its standard output and error in LogFile; in the child, SIGTERM follows
// the death of the calling thread, so a crashed test leaves no server behind. Returns the pid.
pid_t Spawn(const std::vector<std::string>& Args, const std::string& LogFile);
// Runs a program to its end; its output goes to LogFile. True when it exited with 0.
bool Run(const std::vector<std::string>& Args, const std::string& LogFile);
// A port the system considers free right now on 127.0.0.1.
int FreePort();
// Delivers one message into a Maildir as every Maildir writer does: written under tmp/, then
// renamed into new/ under the same Name. False, with the reason in Error, when that fails.
bool DeliverToMaildir(const std::string& Maildir, const std::string& Name, std::string_view Bytes,
                      std::string& Error);
// Whether 127.0.0.1:Port accepts a TCP connection now.
bool Accepts(int Port);
// SIGTERM to a child started with Spawn and waits for it; SIGKILL when it is still there after
// GraceSeconds.
void StopChild(pid_t Pid, int GraceSeconds);

// The folder of the build holding the certificates of gen_certs.sh, shared by every test and
// benchmark process of the build.
class TTestCerts {
public:
  TTestCerts();
  ~TTestCerts() = default;
  TTestCerts(const TTestCerts&) = delete;
  TTestCerts& operator=(const TTestCerts&) = delete;

  // False (and Error()) when the certificates are missing.
  bool Ok() const { return FError.empty(); }
  const std::string& Error() const { return FError; }
  const std::string& Dir() const { return FDir; }
  std::string CAFile() const { return FDir + "/ca.pem"; }

private:
  std::string FDir;
  std::string FError;
};

class TDovecotPeer : public TPop3Peer {
public:
  // MinTLS: the lowest TLS version the server accepts, "TLSv1.2" or "TLSv1.3".
  explicit TDovecotPeer(const TTestCerts& Certs, std::string MinTLS = "TLSv1.2");
  // Stops the server and removes its directory.
  ~TDovecotPeer() override;
  TDovecotPeer(const TDovecotPeer&) = delete;
  TDovecotPeer& operator=(const TDovecotPeer&) = delete;

  std::string Name() const override { return "Dovecot"; }
  // Starts the server in the foreground as a child process and waits until both ports accept
  // connections. False, with the reason in Error(), when that fails.
  bool Start() override;
  // SIGTERM and wait (SIGKILL after 10 s).
  void Stop() override;

  int PlainPort() const override { return FPlainPort; }
  int TLSPort() const override { return FTLSPort; }
  const std::string& Error() const override { return FError; }
  // The server's own log, for failure messages.
  std::string Log() const override;

  // The test user of TPop3Peer is alice; bob's mailbox is filled by name.
  std::string User() const override { return "alice"; }
  std::string Password() const override { return "secret"; }
  bool SetMailbox(const std::vector<std::string>& Messages) override {
    return SetMailbox(User(), Messages);
  }
  int MessageCount() const override { return static_cast<int>(MailboxFiles(User()).size()); }

  // Replaces the user's mailbox (while no session of that user is open) by these messages in
  // this order: Messages[0] is message 1. Each is written as it is, one Maildir file each.
  bool SetMailbox(const std::string& User, const std::vector<std::string>& Messages);
  // The contents of the user's message files, in the order of their names, which is the order
  // SetMailbox gave them (Dovecot renames them into cur/ but keeps the base name).
  std::vector<std::string> MailboxFiles(const std::string& User) const;
  std::string MaildirOf(const std::string& User) const;

private:
  bool StartOnce();

  const TTestCerts& FCerts;
  std::string FMinTLS;
  std::string FDir;
  std::string FError;
  int FPlainPort = 0;
  int FTLSPort = 0;
  pid_t FPid = -1;
  int FFillCount = 0;
};

} // namespace netloom_test
