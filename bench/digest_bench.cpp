// MD5, SHA-1 and CRC-32 over 64 MiB, side by side with libcrypto and zlib.
#include <cstdint>
#include <openssl/evp.h>
#include <random>
#include <string>
#include <zlib.h>

#include <benchmark/benchmark.h>

#include "bench_ratio.h"
#include "net/codec/crc.h"
#include "net/codec/digest.h"

namespace {

// One buffer serves every benchmark here, filled once from a fixed seed, so all contenders hash
// identical bytes.
const std::string& Buffer() {
  static const std::string buffer = [] {
    std::mt19937_64 rng(64);
    std::string b(size_t{64} << 20, '\0');
    // 64 MiB is a multiple of 8, so the loop leaves no unfilled tail.
    for (size_t i = 0; i + 8 <= b.size(); i += 8) {
      uint64_t v = rng();
      for (int k = 0; k < 8; ++k)
        b[i + k] = static_cast<char>(v >> (8 * k));
    }
    return b;
  }();
  return buffer;
}

std::string OpenSSLDigest(const EVP_MD* md) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // Sets length to the digest's real size, 16 for MD5 and 20 for SHA-1; out has room for the
  // largest digest EVP offers.
  EVP_Digest(Buffer().data(), Buffer().size(), out, &length, md, nullptr);
  return std::string(reinterpret_cast<char*>(out), length);
}

template <class Run>
void Measure(benchmark::State& state, Run run) {
  // Taken before the loop, which keeps filling the buffer out of the first timing.
  const std::string& b = Buffer();
  for (auto _ : state)
    benchmark::DoNotOptimize(run(b));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(b.size()));
}

void MD5_netloom(benchmark::State& state) {
  Measure(state, netloom::MD5);
}
void MD5_openssl(benchmark::State& state) {
  // The argument can be ignored because OpenSSLDigest reads Buffer(), the very string that Measure
  // passes.
  Measure(state, [](const std::string&) { return OpenSSLDigest(EVP_md5()); });
}

void SHA1_netloom(benchmark::State& state) {
  Measure(state, netloom::SHA1);
}
void SHA1_openssl(benchmark::State& state) {
  Measure(state, [](const std::string&) { return OpenSSLDigest(EVP_sha1()); });
}

// The portable block function alone, against the same reference: not a target, a figure to read.
void SHA1Portable_netloom(benchmark::State& state) {
  netloom::SetSHA1Accelerated(false);
  Measure(state, netloom::SHA1);
  // The switch outlives the benchmark, so without this line a later SHA1/netloom run would measure
  // the portable code.
  netloom::SetSHA1Accelerated(true);
}

uint32_t ZlibCrc32(const std::string& b) {
  // crc32 with a null buffer returns the starting value, and crc32_z takes its length as a size_t.
  return static_cast<uint32_t>(
      crc32_z(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(b.data()), b.size()));
}

void Crc32_netloom(benchmark::State& state) {
  Measure(state, netloom::Crc32);
}
void Crc32_zlib(benchmark::State& state) {
  Measure(state, ZlibCrc32);
}

void Crc32Portable_netloom(benchmark::State& state) {
  netloom::SetCrc32Accelerated(false);
  Measure(state, netloom::Crc32);
  netloom::SetCrc32Accelerated(true);
}

} // namespace

// The explicit name matters: the report splits at the slash and skips a name without one, such as
// MD5_netloom.
BENCHMARK(MD5_netloom)->Name("MD5/netloom")->Unit(benchmark::kMillisecond);
BENCHMARK(MD5_openssl)->Name("MD5/openssl")->Unit(benchmark::kMillisecond);
BENCHMARK(SHA1_netloom)->Name("SHA1/netloom")->Unit(benchmark::kMillisecond);
BENCHMARK(SHA1_openssl)->Name("SHA1/openssl")->Unit(benchmark::kMillisecond);
BENCHMARK(SHA1Portable_netloom)->Name("SHA1Portable/netloom")->Unit(benchmark::kMillisecond);
// The same reference function is registered again under the portable group, because ratios are
// formed only within a group.
BENCHMARK(SHA1_openssl)->Name("SHA1Portable/openssl")->Unit(benchmark::kMillisecond);
BENCHMARK(Crc32_netloom)->Name("Crc32/netloom")->Unit(benchmark::kMillisecond);
BENCHMARK(Crc32_zlib)->Name("Crc32/zlib")->Unit(benchmark::kMillisecond);
BENCHMARK(Crc32Portable_netloom)->Name("Crc32Portable/netloom")->Unit(benchmark::kMillisecond);
BENCHMARK(Crc32_zlib)->Name("Crc32Portable/zlib")->Unit(benchmark::kMillisecond);

// At 900 MB/s against 1500 the ratio is 0.60, enough for SHA1 but not for MD5. The portable groups
// register no target and print "-".
static const bool kMD5Target = netloom_bench::RatioTarget("MD5", 0.8);
static const bool kSHA1Target = netloom_bench::RatioTarget("SHA1", 0.5);
static const bool kCrc32Target = netloom_bench::RatioTarget("Crc32", 1.0);
