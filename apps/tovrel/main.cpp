// The mail receiver's start-up: the units first (the OpenSSL binding loads libssl and libcrypto
// and becomes every socket's TLS plug-in), then the application with stored layouts required and
// scaling on, the main window, and the event loop until that window is closed (or SIGTERM, SIGINT
// or SIGHUP closes it, after a run in progress has stopped cleanly). The command line
// takes only --help and --version, handled by the shared start-up before the toolkit starts, so
// that both work without a display.
#include <string>

#include "apps/tovrel/receive_run.h"
#include "apps/tovrel/tovrel_unit1.h"
#include "net/socket/openssl/ssl_openssl.h"
#include "ui/application.h"

int main(int argc, char** argv) {
  // Released, and the libraries unloaded, when main returns.
  netloom::TSSLOpenSSLUnit openssl;
#ifdef TOVREL_INSTALLED
  // The copy that is installed keeps its files in the user's data folder.
  tovrel::SetFilesPlace(tovrel::TFilesPlace::UserData);
#endif
  const std::string notes =
      "Attachments, every message whole (in the Maildir \"Maildir\") and the log, log.txt, are\n"
      "saved in the folder \"temp\" beside the program; an installed copy uses\n"
      "$XDG_DATA_HOME/tovrel/temp (by default ~/.local/share/tovrel/temp).\n"
      "This copy saves them in " +
      tovrel::TempFolder() + ".";
  const ui::TProgramInfo Info{
      "tovrel",
      "Receives mail: fetches every message waiting in a POP3 mailbox over TLS, shows its sender,\n"
      "subject and text, saves its attachments and deletes the message from the server.",
      notes.c_str()};
  return ui::RunProgram(Info, argc, argv, tovrel::Form1, [] {
    // A signal to end the program ends it as closing the window does: a run in progress first
    // finishes the message in hand, writes its log and state, and logs out.
    ui::Application.HandleTerminateSignals([] { tovrel::Form1->RequestClose(); });
  });
}
