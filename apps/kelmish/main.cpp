// The notification poster's start-up: the OpenSSL binding first (it loads libssl and libcrypto and
// becomes every socket's TLS plug-in), then the application with stored layouts required and
// scaling on, the main window, and the event loop until that window is closed. The command line
// takes --help and --version, handled by the shared start-up before the toolkit starts, so
// that both work without a display, and --endpoint URL, checked there too.
#include <string>

#include "apps/kelmish/kelmish_unit1.h"
#include "net/socket/openssl/ssl_openssl.h"
#include "ui/application.h"

int main(int argc, char** argv) {
  // Released, and the libraries unloaded, when main returns.
  netloom::TSSLOpenSSLUnit openssl;
  std::string Endpoint(kelmish::NotifyURL);
  const ui::TProgramInfo Info{
      "kelmish",
      "Posts a notification: sends a message with a bearer token to the notification service\n"
      "and shows the reply.",
      nullptr,
      {{"endpoint", "URL",
        "post to URL, a service that takes the same request, instead of\n"
        "      https://notify-api.line.me/api/notify (shut down on 2025-03-31);\n"
        "      https only, or http to this machine's loopback",
        [&](const std::string& Value) {
          std::string Error = kelmish::EndpointError(Value);
          if (Error.empty()) Endpoint = Value;
          return Error;
        }}}};
  return ui::RunProgram(Info, argc, argv, kelmish::Form1,
                        [&] { kelmish::Form1->SetEndpoint(Endpoint); });
}
