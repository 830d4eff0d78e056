// The mail receiver's receive run as a whole program, the counterpart of one getmail or fetchmail
// call in bench/tovrel_compare.sh:
//   tovrel_receive HOST PORT USER PASSWORD FOLDER
// drains the mailbox over implicit TLS with the status lines on, as the window runs it, into a
// plain line list; the named parts and log.txt go into FOLDER. The server is trusted through the
// system store, so the caller points SSL_CERT_FILE at its CA.
//
// On standard output it prints "messages N" (the messages deleted, one "delete message" status
// line each) and "memo_lines N"; with TOVREL_RECEIVE_MAXRSS set, "maxrss_kib N" (the peak
// resident set of the process) too. Exit 1 when the run could not log in.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <sys/resource.h>

#include "apps/tovrel/receive_run.h"
#include "net/socket/openssl/ssl_openssl.h"
#include "ui/lines.h"

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: tovrel_receive HOST PORT USER PASSWORD FOLDER\n");
    return 2;
  }
  static netloom::TSSLOpenSSLUnit openssl;
  if (!openssl.Loaded()) {
    std::fprintf(stderr, "tovrel_receive: the OpenSSL libraries did not load\n");
    return 1;
  }
  ui::TStringLines memo;
  try {
    tovrel::TReceiveRun run(memo, argv[5]);
    // The receive button switches the status lines on before every run.
    run.SetTest(true);
    run.GetEmail(argv[1], argv[3], argv[4], argv[2]);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tovrel_receive: %s\n", error.what());
    return 1;
  }
  int deleted = 0;
  bool loggedIn = false;
  for (const std::string& line : memo.List()) {
    if (line == "delete message") ++deleted;
    if (line == "Login OK !") loggedIn = true;
  }
  std::printf("messages %d\nmemo_lines %d\n", deleted, memo.Count());
  if (std::getenv("TOVREL_RECEIVE_MAXRSS") != nullptr) {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("maxrss_kib %ld\n", usage.ru_maxrss);
  }
  if (!loggedIn) {
    std::fprintf(stderr, "tovrel_receive: no login; the memo's last line: %s\n",
                 memo.Count() > 0 ? memo.Strings(memo.Count() - 1).c_str() : "");
    return 1;
  }
  return 0;
}
