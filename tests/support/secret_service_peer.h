// A Secret Service of the test's own, as a desktop session has one: a private D-Bus session bus
// (dbus-daemon with a configuration of its own: one unix socket in the peer's folder, no services
// that the bus would start by itself) and gnome-keyring-daemon's secrets component on it, whose
// login keyring it makes and unlocks with a password of the peer's. HOME, XDG_CONFIG_HOME,
// XDG_DATA_HOME, XDG_CACHE_HOME and XDG_RUNTIME_DIR point into the peer's folder and
// DBUS_SESSION_BUS_ADDRESS at its bus, for this process and the programs it starts: the user's
// keyring and ~/.config are never touched. Both daemons stop, the folder goes and the variables
// get their earlier values back, with the object.
//
//   netloom_test::TSecretServicePeer keyring;
//   ASSERT_TRUE(keyring.Start()) << keyring.Error();
//   ... the code under test stores a password ...
//   EXPECT_EQ(keyring.Lookup({"program", "tovrel", "user", "alice"}), "pa55-word");
//   EXPECT_FALSE(netloom_test::AnyFileHolds(keyring.Folder(), "pa55-word"));
//
// The same by hand in a shell:
//   dbus-daemon --config-file=bus.conf --nofork &      # <listen>unix:path=$DIR/run/bus</listen>
//   export DBUS_SESSION_BUS_ADDRESS=unix:path=$DIR/run/bus HOME=$DIR/home ...
//   echo -n password | gnome-keyring-daemon --foreground --unlock --components=secrets &
//
// The peer's view of the keyring goes through secret-tool, a process of its own: it does not
// share the library state of the code under test.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace netloom_test {

// What the session offers: no bus at all (DBUS_SESSION_BUS_ADDRESS names a socket nobody listens
// on), a bus without a Secret Service, or a bus with the keyring on it.
enum TSecretSession : int { SS_NO_BUS, SS_BUS_ONLY, SS_KEYRING };

class TSecretServicePeer {
public:
  TSecretServicePeer();
  ~TSecretServicePeer();
  TSecretServicePeer(const TSecretServicePeer&) = delete;
  TSecretServicePeer& operator=(const TSecretServicePeer&) = delete;

  // Makes the folder, points the variables there, starts the bus and the keyring and waits up to
  // 20 s until the keyring owns org.freedesktop.secrets; with another Session, less of that.
  // False, with the reason, when that fails.
  bool Start(TSecretSession Session = SS_KEYRING);
  void Stop();
  const std::string& Error() const { return FError; }

  // The folder everything of the session lives in: home, configuration, data (the keyring's
  // file among them), cache and run-time folder.
  const std::string& Folder() const { return FFolder; }
  // The bus's address, as DBUS_SESSION_BUS_ADDRESS holds it.
  const std::string& Address() const { return FAddress; }
  // The daemons' output.
  std::string Log() const;

  // The secret stored with these attributes (name, value, name, value, ...), "" when none is.
  std::string Lookup(const std::vector<std::string>& Attributes) const;
  // Stores a secret with these attributes in the login keyring, as another program would.
  bool Store(const std::vector<std::string>& Attributes, const std::string& Secret) const;
  // Locks the login keyring, as a desktop does after a while or on the user's word.
  bool Lock() const;
  // Stops the keyring's process (SIGSTOP) without letting go of its name: a service that takes
  // calls and never answers them. Stop lets it go on first.
  bool Freeze() const;

private:
  bool Fail(const std::string& Why);
  bool WaitForService(int Seconds) const;
  // Sets a variable for the session, keeping its earlier value (or its absence) for Stop.
  void SetVariable(const char* Name, const std::string& Value);

  std::string FFolder;
  std::string FAddress;
  std::string FError;
  pid_t FBus = -1;
  pid_t FKeyring = -1;
  std::vector<std::pair<std::string, std::optional<std::string>>> FSaved;
};

// A D-Bus address on which nothing listens: a session without a bus.
std::string NoSessionBus();

// Points DBUS_SESSION_BUS_ADDRESS at NoSessionBus() unless a TSecretServicePeer of this process
// is running: what the window tests and the programs they start reach on the session bus is the
// test's own bus or none, never the user's (nor the user's keyring).
void KeepOffTheUserSessionBus();

} // namespace netloom_test
