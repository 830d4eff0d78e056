// Retrieving a 64 MiB message from a real Dovecot over TLS: TPOP3Send::Retr (lines into
// FullResult) and RetrStream (bytes into a stream), side by side with the same RETR read
// straight through libssl with nothing done per line, the floor any client stands on.
//
// The server is the one named by POP3_BENCH_PORT (implicit TLS port on 127.0.0.1),
// POP3_BENCH_CA (the CA file), POP3_BENCH_USER / POP3_BENCH_PASSWORD (message 1 of that user is
// retrieved) and optionally POP3_BENCH_BYTES (its listed size, else asked for with LIST);
// bench/pop3_retr_compare.sh sets these. Without them a Dovecot is started here on free loopback
// ports with the message generated below.
//
// Pop3RetrOnce/netloom logs in, retrieves once and logs out: the comparison script times the
// whole program running only that (with a minimum time small enough for a single iteration),
// next to Python's poplib and openssl s_client.
#include <arpa/inet.h>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "bench_ratio.h"
#include "net/base/stream.h"
#include "net/pop3/pop3_send.h"
#include "net/socket/openssl/ssl_openssl.h"
#include "tests/support/dovecot_peer.h"

namespace {

using netloom::TPOP3Send;

static const bool kRetrTarget = netloom_bench::RatioTarget("Pop3Retr", 0.8);
static const bool kRetrStreamTarget = netloom_bench::RatioTarget("Pop3RetrStream", 0.7);

// As a program does at its start: the OpenSSL plug-in for every socket.
const netloom::TSSLOpenSSLUnit kOpenSSL;

struct TTarget {
  int Port = 0;
  std::string CAFile;
  std::string User = "alice";
  std::string Password = "secret";
  int64_t Bytes = 0; // size of message 1 as listed (CR LF line ends)
  std::string Error;
};

// 64 MiB of 76-byte lines; every 40th begins with "." so the server stuffs it.
std::string GeneratedMessage() {
  std::string text = "Subject: large\r\nMessage-ID: <large@example.test>\r\n\r\n";
  text.reserve((size_t{64} << 20) + 128);
  for (uint32_t line = 0; text.size() < (size_t{64} << 20); ++line) {
    std::string body = line % 40 == 0 ? "." : "";
    while (body.size() < 76)
      body += static_cast<char>('A' + (line + body.size()) % 26);
    text.append(body).append("\r\n");
  }
  return text;
}

int64_t ListedSize(const TTarget& Target) {
  TPOP3Send client;
  client.SetTargetHost("localhost");
  client.SetTargetPort(std::to_string(Target.Port));
  client.SetUserName(Target.User);
  client.SetPassword(Target.Password);
  client.SetFullSSL(true);
  client.Sock().SSL().SetCertCAFile(Target.CAFile);
  if (!client.Login() || !client.List(1)) return 0;
  client.Logout();
  return client.ListSize();
}

const TTarget& Target() {
  static netloom_test::TTestCerts* certs = nullptr;
  static netloom_test::TDovecotPeer* peer = nullptr;
  static TTarget target = [] {
    TTarget t;
    if (const char* port = std::getenv("POP3_BENCH_PORT")) {
      t.Port = std::atoi(port);
      if (const char* ca = std::getenv("POP3_BENCH_CA")) t.CAFile = ca;
      if (const char* user = std::getenv("POP3_BENCH_USER")) t.User = user;
      if (const char* password = std::getenv("POP3_BENCH_PASSWORD")) t.Password = password;
      if (const char* bytes = std::getenv("POP3_BENCH_BYTES")) t.Bytes = std::atoll(bytes);
    } else {
      // Kept until the process ends; their destructors stop the server and remove its files.
      certs = new netloom_test::TTestCerts();
      peer = new netloom_test::TDovecotPeer(*certs);
      if (!peer->Start() || !peer->SetMailbox("alice", {GeneratedMessage()})) {
        t.Error = "Dovecot: " + peer->Error();
        return t;
      }
      t.Port = peer->TLSPort();
      t.CAFile = certs->CAFile();
      std::atexit([] {
        delete peer;
        delete certs;
      });
    }
    if (t.Bytes <= 0) t.Bytes = ListedSize(t);
    if (t.Bytes <= 0) t.Error = "cannot list message 1 on port " + std::to_string(t.Port);
    return t;
  }();
  return target;
}

// The work waits on the network and on the server process, so throughput is taken over wall
// time (this process's CPU time would flatter every side). It goes into the plain counter the
// ratio table reads; the benchmark names stay "<Group>/<implementation>".
class TWallClock {
public:
  void Start() { FStart = std::chrono::steady_clock::now(); }
  void Stop() {
    FSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - FStart).count();
  }
  void Report(benchmark::State& State, int64_t Bytes) const {
    if (FSeconds > 0)
      State.counters["bytes_per_second"] =
          benchmark::Counter(static_cast<double>(State.iterations() * Bytes) / FSeconds);
  }

private:
  std::chrono::steady_clock::time_point FStart;
  double FSeconds = 0;
};

std::unique_ptr<TPOP3Send> LoggedIn(const TTarget& Target, benchmark::State& State) {
  auto client = std::make_unique<TPOP3Send>();
  client->SetTargetHost("localhost");
  client->SetTargetPort(std::to_string(Target.Port));
  client->SetUserName(Target.User);
  client->SetPassword(Target.Password);
  client->SetFullSSL(true);
  client->Sock().SSL().SetCertCAFile(Target.CAFile);
  if (!client->Login()) {
    State.SkipWithError(
        ("login failed: " + client->ResultString() + " " + client->Sock().LastErrorDesc()).c_str());
    return nullptr;
  }
  return client;
}

void RetrNetloom(benchmark::State& state) {
  const TTarget& target = Target();
  if (!target.Error.empty()) return state.SkipWithError(target.Error.c_str());
  auto client = LoggedIn(target, state);
  if (!client) return;
  TWallClock clock;
  for (auto _ : state) {
    clock.Start();
    if (!client->Retr(1)) return state.SkipWithError("RETR failed");
    clock.Stop();
    benchmark::DoNotOptimize(client->FullResult().Count());
  }
  clock.Report(state, target.Bytes);
  client->Logout();
}

void RetrStreamNetloom(benchmark::State& state) {
  const TTarget& target = Target();
  if (!target.Error.empty()) return state.SkipWithError(target.Error.c_str());
  auto client = LoggedIn(target, state);
  if (!client) return;
  netloom::TMemoryStream stream;
  TWallClock clock;
  for (auto _ : state) {
    clock.Start();
    if (!client->RetrStream(1, stream)) return state.SkipWithError("RETR failed");
    clock.Stop();
    benchmark::DoNotOptimize(stream.Memory());
  }
  clock.Report(state, target.Bytes);
  client->Logout();
}

void RetrOnceNetloom(benchmark::State& state) {
  const TTarget& target = Target();
  if (!target.Error.empty()) return state.SkipWithError(target.Error.c_str());
  TWallClock clock;
  for (auto _ : state) {
    clock.Start();
    auto client = LoggedIn(target, state);
    if (!client) return;
    if (!client->Retr(1)) return state.SkipWithError("RETR failed");
    client->Logout();
    clock.Stop();
  }
  clock.Report(state, target.Bytes);
}

// --- the same exchange straight over libssl ----------------------------------------------------

class TRawTLS {
public:
  ~TRawTLS() {
    if (FSsl) SSL_free(FSsl);
    if (FCtx) SSL_CTX_free(FCtx);
    if (FFd >= 0) ::close(FFd);
  }

  bool Open(const TTarget& Target) {
    FCtx = SSL_CTX_new(TLS_client_method());
    if (!FCtx || SSL_CTX_load_verify_locations(FCtx, Target.CAFile.c_str(), nullptr) != 1)
      return false;
    SSL_CTX_set_verify(FCtx, SSL_VERIFY_PEER, nullptr);
    FFd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(Target.Port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(FFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
    FSsl = SSL_new(FCtx);
    SSL_set_fd(FSsl, FFd);
    SSL_set_tlsext_host_name(FSsl, "localhost");
    SSL_set1_host(FSsl, "localhost");
    if (SSL_connect(FSsl) != 1) return false;
    return Reply() && Command("USER " + Target.User) && Command("PASS " + Target.Password);
  }

  // Sends RETR and reads until the block's "CR LF . CR LF"; returns the bytes read.
  int64_t Retr() {
    if (!Send("RETR 1\r\n")) return 0;
    int64_t total = 0;
    char tail[5] = {};
    for (;;) {
      const int n = SSL_read(FSsl, FBuffer, sizeof FBuffer);
      if (n <= 0) return 0;
      total += n;
      // Only the last five bytes matter for the end of the block.
      if (n >= 5) {
        std::memcpy(tail, FBuffer + n - 5, 5);
      } else {
        std::memmove(tail, tail + n, 5 - n);
        std::memcpy(tail + 5 - n, FBuffer, n);
      }
      if (std::memcmp(tail, "\r\n.\r\n", 5) == 0) return total;
    }
  }

  bool Command(const std::string& Line) { return Send(Line + "\r\n") && Reply(); }

private:
  bool Send(const std::string& Bytes) {
    return SSL_write(FSsl, Bytes.data(), static_cast<int>(Bytes.size())) ==
           static_cast<int>(Bytes.size());
  }
  // One single-line reply; true for "+OK".
  bool Reply() {
    std::string line;
    char c;
    while (SSL_read(FSsl, &c, 1) == 1) {
      line += c;
      if (c == '\n') return line.rfind("+OK", 0) == 0;
    }
    return false;
  }

  SSL_CTX* FCtx = nullptr;
  SSL* FSsl = nullptr;
  int FFd = -1;
  char FBuffer[64 * 1024];
};

void RetrRawTLS(benchmark::State& state) {
  const TTarget& target = Target();
  if (!target.Error.empty()) return state.SkipWithError(target.Error.c_str());
  auto raw = std::make_unique<TRawTLS>();
  if (!raw->Open(target)) return state.SkipWithError("libssl connect or login failed");
  TWallClock clock;
  for (auto _ : state) {
    clock.Start();
    if (raw->Retr() <= 0) return state.SkipWithError("RETR failed");
    clock.Stop();
  }
  clock.Report(state, target.Bytes);
  raw->Command("QUIT");
}

// Iteration counts follow from CPU time: a retrieval waits more than it computes, so a default
// run makes one to a few of each.
BENCHMARK(RetrNetloom)->Name("Pop3Retr/netloom")->Unit(benchmark::kMillisecond);
BENCHMARK(RetrRawTLS)->Name("Pop3Retr/raw_tls")->Unit(benchmark::kMillisecond);
BENCHMARK(RetrStreamNetloom)->Name("Pop3RetrStream/netloom")->Unit(benchmark::kMillisecond);
BENCHMARK(RetrRawTLS)->Name("Pop3RetrStream/raw_tls")->Unit(benchmark::kMillisecond);
BENCHMARK(RetrOnceNetloom)->Name("Pop3RetrOnce/netloom")->Unit(benchmark::kMillisecond);

} // namespace
