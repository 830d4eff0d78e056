// One receive run as a process of its own, for the tests that cut runs off: the run of the
// window (status lines on) over a plain line list, for alice/secret on localhost, which the
// process can kill at a chosen point.
//
//   receive_run_driver <folder> <port> [<point> <count>]
//
// With a point (a TRunPoint number) and a count, the process sends itself SIGKILL the count-th
// time the run passes that point: nothing of it runs after that, as after a crash or a power
// cut. The memo's lines go to standard output when the run ends. The server is trusted through
// SSL_CERT_FILE.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "apps/tovrel/receive_run.h"
#include "net/socket/openssl/ssl_openssl.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5) {
    std::fprintf(stderr, "usage: %s <folder> <port> [<point> <count>]\n", argv[0]);
    return 2;
  }
  netloom::TSSLOpenSSLUnit openssl;
  if (!openssl.Loaded()) {
    std::fprintf(stderr, "the OpenSSL libraries did not load\n");
    return 1;
  }
  const int point = argc == 5 ? std::atoi(argv[3]) : -1;
  int count = argc == 5 ? std::atoi(argv[4]) : 0;
  ui::TStringLines memo;
  tovrel::TReceiveRun run(memo, argv[1]);
  run.SetTest(true);
  run.SetOnClientCreated([](netloom::TPOP3Send& Client) { Client.SetTimeout(20000); });
  run.SetOnPoint([point, &count](tovrel::TRunPoint Passed) {
    if (Passed == point && --count == 0) std::raise(SIGKILL);
  });
  run.GetEmail("localhost", "alice", "secret", argv[2]);
  std::fputs(memo.Text().c_str(), stdout);
  return 0;
}
