// The block socket's readers over loopback TCP, side by side with bare system calls doing the
// same job: a peer thread writes as fast as it can, the benchmark reads.
//   RecvString:     2 million short CR LF lines; reference: recv() into a 64 KiB buffer and a
//                   memchr() line splitter that builds one std::string per line.
//   RecvStringTls:  the same lines over TLS; reference: SSL_read() and the same splitter.
//   RecvBufferStr:  1 GiB in one call; reference: a recv() loop into one 1 GiB string.
// Both sides pay for the same string allocations, so the ratio shows the socket layer's cost.
// Throughput is bytes over wall-clock time (the reader waits for the peer thread, so CPU time
// would flatter whoever waits longer).
#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "bench_ratio.h"
#include "net/socket/openssl/ssl_openssl.h"
#include "net/socket/tcp_block_socket.h"
#include "tests/support/tls_peer.h"

namespace {

constexpr int kLines = 2000000;
constexpr size_t kBulk = size_t{1} << 30;

static const bool kBulkTarget = netloom_bench::RatioTarget("RecvBufferStr", 0.8);

const std::string& Lines() {
  static const std::string text = [] {
    std::string t;
    t.reserve(size_t{kLines} * 20);
    for (int i = 0; i < kLines; ++i)
      t += "+OK " + std::to_string(i) + " 4711\r\n";
    return t;
  }();
  return text;
}

// Times each iteration on the wall clock; at the end reports bytes per wall-clock second.
class TWallClock {
public:
  void Start() { FStart = std::chrono::steady_clock::now(); }
  void Stop() {
    FSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - FStart).count();
  }
  void Report(benchmark::State& state, size_t BytesPerIteration) const {
    auto total = static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(BytesPerIteration);
    state.SetBytesProcessed(total);
    if (FSeconds > 0)
      state.counters["bytes_per_second"] =
          benchmark::Counter(static_cast<double>(total) / FSeconds);
  }

private:
  std::chrono::steady_clock::time_point FStart;
  double FSeconds = 0;
};

// A loopback listener whose peer thread sends a fixed amount of bytes to each connection.
class TPeer {
public:
  TPeer() {
    FListen = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(sin);
    bind(FListen, reinterpret_cast<sockaddr*>(&sin), sizeof(sin));
    listen(FListen, 8);
    getsockname(FListen, reinterpret_cast<sockaddr*>(&sin), &length);
    FPort = ntohs(sin.sin_port);
  }
  ~TPeer() { close(FListen); }

  int Port() const { return FPort; }
  int Listener() const { return FListen; }

  // Accepts one connection in a thread and writes Total bytes cycled from Data, then closes.
  std::thread Serve(const std::string& Data, size_t Total) {
    return std::thread([this, &Data, Total] {
      int fd = accept(FListen, nullptr, nullptr);
      size_t sent = 0;
      while (sent < Total) {
        size_t offset = sent % Data.size();
        size_t piece = std::min(Data.size() - offset, Total - sent);
        ssize_t n = send(fd, Data.data() + offset, piece, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      close(fd);
    });
  }

private:
  int FListen = -1;
  int FPort = 0;
};

TPeer& Peer() {
  static TPeer peer;
  return peer;
}

int RawConnect() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sin.sin_port = htons(static_cast<uint16_t>(Peer().Port()));
  connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin));
  return fd;
}

// The reference line reader: a memchr() splitter that builds one std::string per line and
// drops a CR before the LF, as RecvString does with ConvertLineEnd on.
struct TLineSplitter {
  std::string Partial;
  size_t Bytes = 0;
  int Lines = 0;

  void Feed(const char* p, size_t n) {
    const char* end = p + n;
    while (p < end) {
      auto* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
      if (lf == nullptr) {
        Partial.append(p, end);
        return;
      }
      std::string line;
      if (Partial.empty()) {
        line.assign(p, lf);
      } else {
        Partial.append(p, lf);
        line.swap(Partial);
        Partial.clear();
      }
      if (!line.empty() && line.back() == '\r') line.pop_back();
      Bytes += line.size();
      benchmark::DoNotOptimize(line);
      ++Lines;
      p = lf + 1;
    }
  }
};

// --- RecvString ----------------------------------------------------------------------------------

void RecvString_netloom(benchmark::State& state) {
  const std::string& text = Lines();
  TWallClock clock;
  for (auto _ : state) {
    clock.Start();
    std::thread writer = Peer().Serve(text, text.size());
    netloom::TTCPBlockSocket sock;
    sock.SetConvertLineEnd(true);
    sock.Connect("127.0.0.1", std::to_string(Peer().Port()));
    size_t bytes = 0;
    for (int i = 0; i < kLines; ++i) {
      std::string line = sock.RecvString(5000);
      bytes += line.size();
      benchmark::DoNotOptimize(line);
    }
    if (sock.LastError() != 0) state.SkipWithError(sock.LastErrorDesc().c_str());
    benchmark::DoNotOptimize(bytes);
    writer.join();
    clock.Stop();
  }
  clock.Report(state, text.size());
}

void RecvString_memchr(benchmark::State& state) {
  const std::string& text = Lines();
  std::string buffer(65536, '\0');
  TWallClock clock;
  for (auto _ : state) {
    clock.Start();
    std::thread writer = Peer().Serve(text, text.size());
    int fd = RawConnect();
    TLineSplitter splitter;
    while (splitter.Lines < kLines) {
      ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
      if (n <= 0) break;
      splitter.Feed(buffer.data(), static_cast<size_t>(n));
    }
    benchmark::DoNotOptimize(splitter.Bytes);
    close(fd);
    writer.join();
    clock.Stop();
  }
  clock.Report(state, text.size());
}

// --- RecvString over TLS ------------------------------------------------------------------------
// The same lines behind a TLS server thread on loopback (libssl, the test certificates); the
// netloom reader after SSLDoConnect against SSL_read() with the same memchr() splitter.

// As a program does at its start: the OpenSSL plug-in for every socket.
const netloom::TSSLOpenSSLUnit kOpenSSL;

SSL_CTX* ServerContext() {
  static SSL_CTX* context = [] {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    const std::string dir = netloom_test::TlsCertDir();
    if (ctx == nullptr || dir.empty() ||
        SSL_CTX_use_certificate_chain_file(ctx, (dir + "/localhost.pem").c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, (dir + "/localhost.key").c_str(), SSL_FILETYPE_PEM) != 1)
      return static_cast<SSL_CTX*>(nullptr);
    return ctx;
  }();
  return context;
}

// Accepts one connection in a thread, runs the TLS handshake and writes Data, then closes.
std::thread ServeTls(const std::string& Data) {
  return std::thread([&Data] {
    int fd = accept(Peer().Listener(), nullptr, nullptr);
    SSL* ssl = SSL_new(ServerContext());
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      for (size_t sent = 0; sent < Data.size();) {
        int piece = static_cast<int>(std::min<size_t>(Data.size() - sent, 65536));
        int n = SSL_write(ssl, Data.data() + sent, piece);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    close(fd);
  });
}

void RecvStringTls_netloom(benchmark::State& state) {
  if (ServerContext() == nullptr) return state.SkipWithError("no test certificates");
  const std::string& text = Lines();
  TWallClock clock;
  for (auto _ : state) {
    clock.Start();
    std::thread writer = ServeTls(text);
    netloom::TTCPBlockSocket sock;
    sock.SetConvertLineEnd(true);
    sock.SSL().SetCertCAFile(netloom_test::TlsCertPath("ca.pem"));
    sock.SSL().SetSNIHost("localhost");
    sock.Connect("127.0.0.1", std::to_string(Peer().Port()));
    sock.SSLDoConnect();
    size_t bytes = 0;
    for (int i = 0; i < kLines && sock.LastError() == 0; ++i) {
      std::string line = sock.RecvString(5000);
      bytes += line.size();
      benchmark::DoNotOptimize(line);
    }
    if (sock.LastError() != 0) state.SkipWithError(sock.LastErrorDesc().c_str());
    benchmark::DoNotOptimize(bytes);
    sock.CloseSocket();
    writer.join();
    clock.Stop();
  }
  clock.Report(state, text.size());
}

void RecvStringTls_ssl_read(benchmark::State& state) {
  if (ServerContext() == nullptr) return state.SkipWithError("no test certificates");
  const std::string& text = Lines();
  SSL_CTX* client = SSL_CTX_new(TLS_client_method());
  SSL_CTX_load_verify_locations(client, netloom_test::TlsCertPath("ca.pem").c_str(), nullptr);
  SSL_CTX_set_verify(client, SSL_VERIFY_PEER, nullptr);
  std::string buffer(65536, '\0');
  TWallClock clock;
  for (auto _ : state) {
    clock.Start();
    std::thread writer = ServeTls(text);
    int fd = RawConnect();
    SSL* ssl = SSL_new(client);
    SSL_set_fd(ssl, fd);
    SSL_set_tlsext_host_name(ssl, "localhost");
    SSL_set1_host(ssl, "localhost");
    if (SSL_connect(ssl) != 1) state.SkipWithError("handshake failed");
    TLineSplitter splitter;
    while (splitter.Lines < kLines) {
      int n = SSL_read(ssl, buffer.data(), static_cast<int>(buffer.size()));
      if (n <= 0) break;
      splitter.Feed(buffer.data(), static_cast<size_t>(n));
    }
    benchmark::DoNotOptimize(splitter.Bytes);
    SSL_free(ssl);
    close(fd);
    writer.join();
    clock.Stop();
  }
  SSL_CTX_free(client);
  clock.Report(state, text.size());
}

// --- RecvBufferStr -------------------------------------------------------------------------------

const std::string& BulkPattern() {
  static const std::string pattern = [] {
    std::string p(size_t{1} << 20, '\0');
    for (size_t i = 0; i < p.size(); ++i)
      p[i] = static_cast<char>(i * 131 + 7);
    return p;
  }();
  return pattern;
}

void RecvBufferStr_netloom(benchmark::State& state) {
  TWallClock clock;
  for (auto _ : state) {
    clock.Start();
    std::thread writer = Peer().Serve(BulkPattern(), kBulk);
    netloom::TTCPBlockSocket sock;
    sock.Connect("127.0.0.1", std::to_string(Peer().Port()));
    std::string data = sock.RecvBufferStr(static_cast<int>(kBulk), 5000);
    if (data.size() != kBulk) state.SkipWithError(sock.LastErrorDesc().c_str());
    benchmark::DoNotOptimize(data);
    writer.join();
    clock.Stop();
  }
  clock.Report(state, kBulk);
}

void RecvBufferStr_recv(benchmark::State& state) {
  TWallClock clock;
  for (auto _ : state) {
    clock.Start();
    std::thread writer = Peer().Serve(BulkPattern(), kBulk);
    int fd = RawConnect();
    std::string data(kBulk, '\0');
    size_t got = 0;
    while (got < kBulk) {
      ssize_t n = recv(fd, data.data() + got, kBulk - got, 0);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    if (got != kBulk) state.SkipWithError("short read");
    benchmark::DoNotOptimize(data);
    close(fd);
    writer.join();
    clock.Stop();
  }
  clock.Report(state, kBulk);
}

} // namespace

BENCHMARK(RecvString_netloom)
    ->Name("RecvString/netloom")

    ->Unit(benchmark::kMillisecond);
BENCHMARK(RecvString_memchr)
    ->Name("RecvString/memchr")

    ->Unit(benchmark::kMillisecond);
BENCHMARK(RecvStringTls_netloom)
    ->Name("RecvStringTls/netloom")

    ->Unit(benchmark::kMillisecond);
BENCHMARK(RecvStringTls_ssl_read)
    ->Name("RecvStringTls/ssl_read")

    ->Unit(benchmark::kMillisecond);
BENCHMARK(RecvBufferStr_netloom)
    ->Name("RecvBufferStr/netloom")

    ->Unit(benchmark::kMillisecond);
BENCHMARK(RecvBufferStr_recv)
    ->Name("RecvBufferStr/recv")

    ->Unit(benchmark::kMillisecond);
