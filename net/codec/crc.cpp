#include "net/codec/crc.h"

#include <atomic>
#include <cstddef>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define NETLOOM_CRC_X86 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace netloom {
namespace {

// Slicing tables: Slice[0] is the byte table; Slice[k][b] is the register after the byte b
// followed by k zero bytes, so sixteen bytes are folded with sixteen independent look-ups.
constexpr size_t kSlices = 16;

constexpr std::array<std::array<uint32_t, 256>, kSlices> BuildCrc32Slices() {
  std::array<std::array<uint32_t, 256>, kSlices> slices{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit)
      c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    slices[0][i] = c;
  }
  for (size_t k = 1; k < kSlices; ++k)
    for (size_t i = 0; i < 256; ++i)
      slices[k][i] = (slices[k - 1][i] >> 8) ^ slices[0][slices[k - 1][i] & 0xFF];
  return slices;
}

constexpr std::array<uint16_t, 256> BuildCrc16Table() {
  std::array<uint16_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit)
      c = (c & 1) ? (c >> 1) ^ 0x8408u : c >> 1;
    table[i] = static_cast<uint16_t>(c);
  }
  return table;
}

constexpr auto kCrc32Slices = BuildCrc32Slices();

// Compilers turn this into one load on little-endian machines.
inline uint32_t LoadLE32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The register update over a buffer, without the initial value or the final complement.
uint32_t Crc32Portable(uint32_t crc, const uint8_t* p, size_t n) {
  const auto& t = kCrc32Slices;
  for (; n >= 16; n -= 16, p += 16) {
    uint32_t w0 = LoadLE32(p) ^ crc, w1 = LoadLE32(p + 4), w2 = LoadLE32(p + 8),
             w3 = LoadLE32(p + 12);
    crc = t[15][w0 & 0xFF] ^ t[14][(w0 >> 8) & 0xFF] ^ t[13][(w0 >> 16) & 0xFF] ^ t[12][w0 >> 24] ^
          t[11][w1 & 0xFF] ^ t[10][(w1 >> 8) & 0xFF] ^ t[9][(w1 >> 16) & 0xFF] ^ t[8][w1 >> 24] ^
          t[7][w2 & 0xFF] ^ t[6][(w2 >> 8) & 0xFF] ^ t[5][(w2 >> 16) & 0xFF] ^ t[4][w2 >> 24] ^
          t[3][w3 & 0xFF] ^ t[2][(w3 >> 8) & 0xFF] ^ t[1][(w3 >> 16) & 0xFF] ^ t[0][w3 >> 24];
  }
  for (; n > 0; --n, ++p)
    crc = t[0][(crc ^ *p) & 0xFF] ^ (crc >> 8);
  return crc;
}

#ifdef NETLOOM_CRC_X86

// Folding with carry-less multiplication (Gopal et al., "Fast CRC Computation for Generic
// Polynomials Using PCLMULQDQ Instruction", Intel 2009), for the bit-reflected polynomial. The
// constants are x^k mod P for the fold distances, bit-reflected and shifted left by one:
// k1/k2 fold 512 bits, k3/k4 fold 128 bits, k5 reduces 96 to 64 bits; Barrett reduction uses P
// and floor(x^64 / P).
alignas(16) const uint64_t kFold4[2] = {0x0154442BD4, 0x01C6E41596};
alignas(16) const uint64_t kFold1[2] = {0x01751997D0, 0x00CCAA009E};
alignas(16) const uint64_t kFold96[2] = {0x0163CD6124, 0};
alignas(16) const uint64_t kBarrett[2] = {0x01DB710641, 0x01F7011641};

// Carries the 128-bit accumulator 128 bits forward and adds the next block.
__attribute__((target("pclmul,sse4.1"), always_inline)) inline __m128i
Fold128(__m128i acc, __m128i k, __m128i next) {
  __m128i lo = _mm_clmulepi64_si128(acc, k, 0x00);
  __m128i hi = _mm_clmulepi64_si128(acc, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(hi, lo), next);
}

// Needs n >= 64; handles whole 16-byte blocks and returns the register after them.
__attribute__((target("pclmul,sse4.1"))) uint32_t Crc32Clmul(uint32_t crc, const uint8_t* p,
                                                             size_t n) {
  auto load = [](const uint8_t* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); };
  __m128i x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x2 = load(p + 16);
  __m128i x3 = load(p + 32);
  __m128i x4 = load(p + 48);
  p += 64;
  n -= 64;

  __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold4));
  while (n >= 64) {
    __m128i t1 = _mm_clmulepi64_si128(x1, k, 0x00);
    __m128i t2 = _mm_clmulepi64_si128(x2, k, 0x00);
    __m128i t3 = _mm_clmulepi64_si128(x3, k, 0x00);
    __m128i t4 = _mm_clmulepi64_si128(x4, k, 0x00);
    x1 = _mm_clmulepi64_si128(x1, k, 0x11);
    x2 = _mm_clmulepi64_si128(x2, k, 0x11);
    x3 = _mm_clmulepi64_si128(x3, k, 0x11);
    x4 = _mm_clmulepi64_si128(x4, k, 0x11);
    x1 = _mm_xor_si128(_mm_xor_si128(x1, t1), load(p));
    x2 = _mm_xor_si128(_mm_xor_si128(x2, t2), load(p + 16));
    x3 = _mm_xor_si128(_mm_xor_si128(x3, t3), load(p + 32));
    x4 = _mm_xor_si128(_mm_xor_si128(x4, t4), load(p + 48));
    p += 64;
    n -= 64;
  }

  // Four lanes into one, then the remaining whole blocks.
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold1));
  x1 = Fold128(x1, k, x2);
  x1 = Fold128(x1, k, x3);
  x1 = Fold128(x1, k, x4);
  for (; n >= 16; n -= 16, p += 16)
    x1 = Fold128(x1, k, load(p));

  // 128 bits to 64.
  const __m128i mask32 = _mm_setr_epi32(-1, 0, -1, 0);
  x2 = _mm_clmulepi64_si128(x1, k, 0x10);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2);
  k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kFold96));
  x2 = _mm_srli_si128(x1, 4);
  x1 = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k, 0x00);
  x1 = _mm_xor_si128(x1, x2);

  // Barrett reduction to 32 bits.
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(kBarrett));
  x2 = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k, 0x10);
  x2 = _mm_clmulepi64_si128(_mm_and_si128(x2, mask32), k, 0x00);
  x1 = _mm_xor_si128(x1, x2);
  return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

bool CpuHasClmul() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  constexpr unsigned kPclmul = 1u << 1, kSse41 = 1u << 19;
  return (ecx & kPclmul) && (ecx & kSse41);
}

const bool kHasClmul = CpuHasClmul();
#else
const bool kHasClmul = false;
#endif

std::atomic<bool> gUseClmul{kHasClmul};

} // namespace

constinit const std::array<uint32_t, 256> Crc32Tab = kCrc32Slices[0];
constinit const std::array<uint16_t, 256> Crc16Tab = BuildCrc16Table();

uint32_t UpdateCrc32(uint8_t Value, uint32_t Crc) {
  return Crc32Tab[(Crc ^ Value) & 0xFF] ^ (Crc >> 8);
}

uint32_t Crc32(std::string_view Value) {
  auto p = reinterpret_cast<const uint8_t*>(Value.data());
  size_t n = Value.size();
  uint32_t crc = 0xFFFFFFFFu;
#ifdef NETLOOM_CRC_X86
  if (n >= 64 && gUseClmul.load(std::memory_order_relaxed)) {
    size_t whole = n & ~size_t{15};
    crc = Crc32Clmul(crc, p, whole);
    p += whole;
    n -= whole;
  }
#endif
  return ~Crc32Portable(crc, p, n);
}

uint16_t UpdateCrc16(uint8_t Value, uint16_t Crc) {
  return static_cast<uint16_t>(Crc16Tab[(Value ^ Crc) & 0xFF] ^ (Crc >> 8));
}

uint16_t Crc16(std::string_view Value) {
  uint16_t crc = 0xFFFF;
  for (unsigned char c : Value)
    crc = UpdateCrc16(c, crc);
  return crc;
}

bool Crc32Accelerated() {
  return gUseClmul.load(std::memory_order_relaxed);
}

void SetCrc32Accelerated(bool Enabled) {
  gUseClmul.store(Enabled && kHasClmul, std::memory_order_relaxed);
}

} // namespace netloom
