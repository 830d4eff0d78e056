// The form poster's start-up: the OpenSSL binding first (it loads libssl and libcrypto and
// becomes every socket's TLS plug-in), then the application with stored layouts required and
// scaling on, the main window, and the event loop until that window is closed. The command line
// takes only --help and --version, handled by the shared start-up before the toolkit starts, so
// that both work without a display.
#include "apps/sarvell/sarvell_unit.h"
#include "net/socket/openssl/ssl_openssl.h"
#include "ui/application.h"

int main(int argc, char** argv) {
  // Released, and the libraries unloaded, when main returns.
  netloom::TSSLOpenSSLUnit openssl;
  static const ui::TProgramInfo Info{
      "sarvell",
      "Posts a form: sends name/value rows and one file as multipart/form-data, with HTTP Basic\n"
      "credentials, to a URL and shows the reply.",
      nullptr};
  return ui::RunProgram(Info, argc, argv, sarvell::Form1);
}
