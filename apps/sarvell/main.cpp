// The form poster's start-up: the OpenSSL binding first (it loads libssl and libcrypto and
// becomes every socket's TLS plug-in), then the application with stored layouts required and
// scaling on, the main window, and the event loop until that window is closed. The program reads
// no command line.
#include "apps/sarvell/sarvell_unit.h"
#include "net/socket/openssl/ssl_openssl.h"
#include "ui/application.h"

int main() {
  // Released, and the libraries unloaded, when main returns.
  netloom::TSSLOpenSSLUnit openssl;
  return ui::RunProgram("sarvell", sarvell::Form1);
}
