// Real POP3 servers for the tests, behind one interface, so that a test can run against each of
// them from a table: Dovecot (dovecot_peer.h), GNU pop3d, Courier and Cyrus. Each is one
// stand-alone instance on free loopback ports, with a plain port that offers STLS and an
// implicit-TLS port, every file of it under a temporary directory that is removed again, and one
// test user whose mailbox the test fills. docs/peers.md tells how each is set up and what each
// changes in the messages it serves.
//
//   netloom_test::TTestCerts certs;
//   for (auto& peer : netloom_test::AllPop3Peers(certs)) {
//     if (!peer->Start()) FAIL() << peer->Name() << ": " << peer->Error();
//     peer->SetMailbox({"Subject: one\r\n\r\nbody\r\n"});
//     std::string error;
//     auto served = netloom_test::ServedMessages(*peer, certs.CAFile(), &error);
//     ... log in as peer->User() / peer->Password() at 127.0.0.1:peer->TLSPort() ...
//   }
//
// The servers run their sessions as other users and check passwords against databases of root:
// every peer needs root.
#pragma once

#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace netloom_test {

class TTestCerts;

class TPop3Peer {
public:
  virtual ~TPop3Peer() = default;
  // "Dovecot", "GNU pop3d", "Courier", "Cyrus".
  virtual std::string Name() const = 0;
  // Starts the server and waits until both ports accept connections. False, with the reason in
  // Error(), when that fails.
  virtual bool Start() = 0;
  virtual void Stop() = 0;
  // Offers STLS.
  virtual int PlainPort() const = 0;
  // Implicit TLS.
  virtual int TLSPort() const = 0;
  virtual const std::string& Error() const = 0;
  // The server's own log, for failure messages.
  virtual std::string Log() const = 0;
  // The one test user that SetMailbox fills.
  virtual std::string User() const = 0;
  virtual std::string Password() const = 0;
  // Replaces the test user's mailbox (no session open) by these messages in this order:
  // Messages[0] is message 1. Each is given as it is to be delivered, with CR LF line ends; a
  // server whose store keeps LF line ends gets them so.
  virtual bool SetMailbox(const std::vector<std::string>& Messages) = 0;
  // How many messages the mailbox holds now (read from the server's store, not via POP3).
  virtual int MessageCount() const = 0;
};

// Every message of the mailbox as the server sends it to a session that begins now: RETR over
// implicit TLS without DELE, in UTF-8 mode (RFC 6856) where the server lists UTF8, as the mail
// receiver asks, dot-unstuffed, each line followed by CR LF, read by Python's poplib
// (an independent reader); in order. Empty, with the reason in *Error, when that fails.
// A server may change its store at the end of the first session that reads a message: GNU pop3d
// adds X-UIDL to the header of a message once a session has asked for its unique id, and at
// QUIT writes that and status header fields into the mbox, to serve them from then on. So the
// mailbox is read twice, each time UIDL before the RETRs, and the second reading is returned:
// it is what every later session gets, as long as nothing is delivered or deleted.
std::vector<std::string> ServedMessages(const TPop3Peer& Peer, const std::string& CAFile,
                                        std::string* Error);

// The four peers, not started, in the order Dovecot, GNU pop3d, Courier, Cyrus; for table tests.
std::vector<std::unique_ptr<TPop3Peer>> AllPop3Peers(const TTestCerts& Certs);

// The part the peers besides Dovecot share: a directory of their own, a script under
// tests/peers that writes its settings, and a server process in the foreground as a child.
class TScriptPop3Peer : public TPop3Peer {
public:
  // MinTLS: the lowest TLS version the server accepts, "TLSv1.2" or "TLSv1.3".
  TScriptPop3Peer(const TTestCerts& Certs, std::string MinTLS);
  // Stops the server and removes its directory.
  ~TScriptPop3Peer() override;
  TScriptPop3Peer(const TScriptPop3Peer&) = delete;
  TScriptPop3Peer& operator=(const TScriptPop3Peer&) = delete;

  // Starts the server in a pid namespace of its own (unshare --pid --fork --kill-child) whose
  // first process is a shell that waits for it, so that all of its processes end with unshare:
  // the servers change their user ids and lose the parent-death signal that Spawn gives them,
  // unshare and the shell keep theirs (setpriv --pdeathsig KILL), and a test that dies leaves no
  // server behind.
  bool Start() override;
  // SIGKILL to unshare (which ignores SIGTERM), and the kernel ends every process of the
  // namespace at once. The servers keep nothing in memory between sessions.
  void Stop() override;
  int PlainPort() const override { return FPlainPort; }
  int TLSPort() const override { return FTLSPort; }
  const std::string& Error() const override { return FError; }
  // The temporary directory, and the instance's files in it.
  const std::string& Dir() const { return FDir; }
  std::string InstanceDir() const { return FDir + "/pop"; }

protected:
  // The script in tests/peers, e.g. "courier.sh".
  virtual std::string Script() const = 0;
  // What the script's "config" command takes after "DIR NAME PLAIN_PORT TLS_PORT CERT_DIR".
  virtual std::vector<std::string> ConfigArgs() const = 0;
  // The server's command line, and the file that keeps its output.
  virtual std::vector<std::string> Command() const = 0;
  virtual std::string CommandLog() const = 0;
  // The namespaces it gets: a pid namespace (see Start).
  virtual std::vector<std::string> UnshareOptions() const {
    return {"--pid", "--fork", "--kill-child"};
  }
  // Runs the script with a command and arguments after "DIR NAME"; its output goes to Log.
  bool RunScript(const std::string& Command, const std::vector<std::string>& Args,
                 const std::string& Log) const;
  // The server's first process; -1 when there is none.
  pid_t ServerPid() const;
  std::string FError;

private:
  bool StartOnce();

  const TTestCerts& FCerts;
  std::string FMinTLS;
  std::string FDir;
  int FPlainPort = 0;
  int FTLSPort = 0;
  pid_t FPid = -1;
};

// Helpers of the peers.
std::string ReadTextFile(const std::string& Path);
// The pids of the children of a process.
std::vector<pid_t> ChildrenOf(pid_t Pid);
// The folder the packages that cannot be installed beside dovecot-pop3d are unpacked into.
std::string PeerPackagesDir();

} // namespace netloom_test
