/*
 * Computes MD5, MD4 and SHA-1 digests, HMACs over MD5 and SHA-1, and long hashes of a value
 * repeated to a given length. Each digest runs init, update any number of times, then final:
 * update completes a partly filled 64-byte buffer, compresses whole blocks straight from the
 * caller's data and stores the tail, and final pads and compresses what is left. MD4 and MD5 share
 * one context and differ in the transform passed in, so update and final must get the same one.
 * SHA-1 chooses between a portable block function and one on the x86 SHA instructions through a
 * process-wide atomic flag. The one-shot, HMAC and long-hash functions are built from these same
 * three calls.
 */
#include "net/codec/digest.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
// The SHA code is compiled through per-function target attributes and cpuid.h, which GCC and Clang
// provide, so the rest of the program needs no special CPU flags. Elsewhere kHasSha is false and
// the portable code does the work.
#define NETLOOM_SHA_X86 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace netloom {
namespace {

// The block size of all three digests and of the HMAC pads. The "& 63" masks and the padding limit
// of 56 further down rest on the same value, so it cannot be changed on its own.
constexpr size_t kBlockSize = 64;

// Compilers turn this into one byte-swap instruction.
inline uint32_t ByteSwap32(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

// Copying with memcpy rather than dereferencing a cast pointer allows any alignment, which matters
// because blocks are read directly from the caller's text.
inline uint32_t LoadLE32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::big) v = ByteSwap32(v);
  return v;
}

inline uint32_t LoadBE32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::little) v = ByteSwap32(v);
  return v;
}

inline void StoreLE32(uint8_t* p, uint32_t v) {
  if constexpr (std::endian::native == std::endian::big) v = ByteSwap32(v);
  std::memcpy(p, &v, 4);
}

inline void StoreBE32(uint8_t* p, uint32_t v) {
  if constexpr (std::endian::native == std::endian::little) v = ByteSwap32(v);
  std::memcpy(p, &v, 4);
}

inline const uint8_t* Bytes(std::string_view s) {
  return reinterpret_cast<const uint8_t*>(s.data());
}

// --- MD5 and MD4 steps --------------------------------------------------------------------------

// RFC 1321 section 3.4. F is written as z ^ (x & (y ^ z)), and G's two disjoint terms are added
// rather than or-ed, which lets them be computed in parallel.
inline void MD5StepF(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t t,
                     int s) {
  a += (d ^ (b & (c ^ d))) + x + t;
  a = std::rotl(a, s) + b;
}

inline void MD5StepG(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t t,
                     int s) {
  a += x + t + (c & ~d);
  a += b & d;
  a = std::rotl(a, s) + b;
}

inline void MD5StepH(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t t,
                     int s) {
  a += (b ^ c ^ d) + x + t;
  a = std::rotl(a, s) + b;
}

inline void MD5StepI(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t t,
                     int s) {
  a += (c ^ (b | ~d)) + x + t;
  a = std::rotl(a, s) + b;
}

// RFC 1320 section 3.4.
inline void MD4StepF(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s) {
  // Unlike the MD5 steps, an MD4 step does not add b after the rotation, and this first round has
  // no additive constant.
  a = std::rotl(a + (d ^ (b & (c ^ d))) + x, s);
}

inline void MD4StepG(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s) {
  // The majority function: (b & c) | (d & (b | c)) gives the same bits as the three-term form (b &
  // c) | (b & d) | (c & d) with one operation fewer.
  a = std::rotl(a + ((b & c) | (d & (b | c))) + x + 0x5A827999u, s);
}

inline void MD4StepH(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s) {
  a = std::rotl(a + (b ^ c ^ d) + x + 0x6ED9EBA1u, s);
}

// Keeps the message length in bits as a 64-bit number split over two words, low word first. The
// byte count is widened before the multiplication, so a large size does not overflow where size_t
// has 32 bits. With Count = {0xFFFFFFF8, 0}, adding 2 bytes gives {8, 1}. Beyond 64 bits the
// length wraps, as MD4 and MD5 prescribe.
void MDAddLength(TMDCtx& ctx, size_t bytes) {
  uint64_t bits = (uint64_t{ctx.Count[1]} << 32 | ctx.Count[0]) + uint64_t{bytes} * 8;
  ctx.Count[0] = static_cast<uint32_t>(bits);
  ctx.Count[1] = static_cast<uint32_t>(bits >> 32);
}

// Decodes the 64 bytes into native words in ctx.Block before calling the transform, so the
// transforms themselves are independent of byte order and alignment. The block may lie in
// ctx.Buffer or in the caller's data.
void MDRunBlock(TMDCtx& ctx, const uint8_t* block, TMDTransform transform) {
  for (size_t i = 0; i < 16; ++i)
    ctx.Block[i] = LoadLE32(block + 4 * i);
  transform(ctx.State, ctx.Block);
}

// --- SHA-1 block functions ----------------------------------------------------------------------

// FIPS 180-1 section 7, with the 16-word circular message schedule of its method 2.
template <int T>
inline uint32_t SHA1Word(uint32_t (&w)[16]) {
  // Before it is overwritten, w[T & 15] still holds word T-16, the fourth term of the schedule.
  // Each call with T >= 16 replaces that slot, so the words must be requested once each and in
  // ascending order. For T = 16 the slots read are 13, 8, 2 and 0.
  if constexpr (T >= 16)
    w[T & 15] = std::rotl(w[(T - 3) & 15] ^ w[(T - 8) & 15] ^ w[(T - 14) & 15] ^ w[T & 15], 1);
  return w[T & 15];
}

// A round changes just e and b, and the next round passes the registers shifted by one name
// instead of moving five values. The function f has to be evaluated before b is rotated. The macro
// uses the array w of the surrounding function and expands to two statements, so it cannot stand
// as the body of an if without braces.
#define NETLOOM_SHA1_ROUND(a, b, c, d, e, f, k, t)                                                 \
  e += std::rotl(a, 5) + (f) + (k) + SHA1Word<t>(w);                                               \
  b = std::rotl(b, 30)

// Selects bitwise: c where b has a 1, d where it has a 0. The parameters of these three macros are
// not parenthesised, so they should be given plain variable names.
#define NETLOOM_SHA1_F1(b, c, d) (d ^ (b & (c ^ d)))
#define NETLOOM_SHA1_F2(b, c, d) (b ^ c ^ d)
#define NETLOOM_SHA1_F3(b, c, d) ((b & c) | (d & (b | c)))

// Five rounds rename the five registers back into place.
#define NETLOOM_SHA1_FIVE(F, k, t)                                                                 \
  NETLOOM_SHA1_ROUND(a, b, c, d, e, F(b, c, d), k, t);                                             \
  NETLOOM_SHA1_ROUND(e, a, b, c, d, F(a, b, c), k, t + 1);                                         \
  NETLOOM_SHA1_ROUND(d, e, a, b, c, F(e, a, b), k, t + 2);                                         \
  NETLOOM_SHA1_ROUND(c, d, e, a, b, F(d, e, a), k, t + 3);                                         \
  NETLOOM_SHA1_ROUND(b, c, d, e, a, F(c, d, e), k, t + 4)

void SHA1BlocksPortable(uint32_t (&h)[5], const uint8_t* p, size_t blocks) {
  for (; blocks > 0; --blocks, p += kBlockSize) {
    // The sixteen words are loaded afresh for each block, since rounds 16 to 79 overwrite them
    // with the expanded schedule.
    uint32_t w[16];
    for (size_t i = 0; i < 16; ++i)
      w[i] = LoadBE32(p + 4 * i);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    NETLOOM_SHA1_FIVE(NETLOOM_SHA1_F1, 0x5A827999u, 0);
    NETLOOM_SHA1_FIVE(NETLOOM_SHA1_F1, 0x5A827999u, 5);
    NETLOOM_SHA1_FIVE(NETLOOM_SHA1_F1, 0x5A827999u, 10);
    NETLOOM_SHA1_FIVE(NETLOOM_SHA1_F1, 0x5A827999u, 15);
    NETLOOM_SHA1_FIVE(NETLOOM_SHA1_F2, 0x6ED9EBA1u, 20);
    NETLOOM_SHA1_FIVE(NETLOOM_SHA1_F2, 0x6ED9EBA1u, 25);
    NETLOOM_SHA1_FIVE(NETLOOM_SHA1_F2, 0x6ED9EBA1u, 30);
    NETLOOM_SHA1_FIVE(NETLOOM_SHA1_F2, 0x6ED9EBA1u, 35);
    NETLOOM_SHA1_FIVE(NETLOOM_SHA1_F3, 0x8F1BBCDCu, 40);
    NETLOOM_SHA1_FIVE(NETLOOM_SHA1_F3, 0x8F1BBCDCu, 45);
    NETLOOM_SHA1_FIVE(NETLOOM_SHA1_F3, 0x8F1BBCDCu, 50);
    NETLOOM_SHA1_FIVE(NETLOOM_SHA1_F3, 0x8F1BBCDCu, 55);
    NETLOOM_SHA1_FIVE(NETLOOM_SHA1_F2, 0xCA62C1D6u, 60);
    NETLOOM_SHA1_FIVE(NETLOOM_SHA1_F2, 0xCA62C1D6u, 65);
    NETLOOM_SHA1_FIVE(NETLOOM_SHA1_F2, 0xCA62C1D6u, 70);
    NETLOOM_SHA1_FIVE(NETLOOM_SHA1_F2, 0xCA62C1D6u, 75);
    // Adding the working registers to the value from before the block chains the blocks together.
    // Without it the rounds could be run backwards from the result. The additions wrap modulo
    // 2^32.
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
  }
}

#undef NETLOOM_SHA1_FIVE
#undef NETLOOM_SHA1_F1
#undef NETLOOM_SHA1_F2
#undef NETLOOM_SHA1_F3
#undef NETLOOM_SHA1_ROUND

#ifdef NETLOOM_SHA_X86

// The SHA extensions: SHA1RNDS4 runs four rounds with the round function given as an immediate;
// SHA1NEXTE derives the next E from A rotated and adds it to the next message words; SHA1MSG1,
// an XOR and SHA1MSG2 compute the next four schedule words. The four message registers rotate,
// so step g (rounds 4g to 4g+3) works on M[g % 4] and prepares M[(g+1..3) % 4] for later steps.
#define NETLOOM_SHA_STEP(g, Ecur, Enext, Mcur, Mnext1, Mnext2, Mnext3)                             \
  Ecur = _mm_sha1nexte_epu32(Ecur, Mcur);                                                          \
  Enext = abcd;                                                                                    \
  if constexpr ((g) >= 3 && (g) <= 18) Mnext1 = _mm_sha1msg2_epu32(Mnext1, Mcur);                  \
  abcd = _mm_sha1rnds4_epu32(abcd, Ecur, (g) / 5);                                                 \
  if constexpr ((g) >= 1 && (g) <= 16) Mnext3 = _mm_sha1msg1_epu32(Mnext3, Mcur);                  \
  if constexpr ((g) >= 2 && (g) <= 17) Mnext2 = _mm_xor_si128(Mnext2, Mcur)

// Four steps bring the message registers back to their starting names, so g must be a multiple of
// 4 for m0 to hold the words of step g. The division of g by 5 inside each step selects the round
// function: step 4 covers rounds 16 to 19 and still gets 0, while step 5 starts at round 20 and
// gets 1.
#define NETLOOM_SHA_STEP4(g)                                                                       \
  NETLOOM_SHA_STEP(g, e0, e1, m0, m1, m2, m3);                                                     \
  NETLOOM_SHA_STEP(g + 1, e1, e0, m1, m2, m3, m0);                                                 \
  NETLOOM_SHA_STEP(g + 2, e0, e1, m2, m3, m0, m1);                                                 \
  NETLOOM_SHA_STEP(g + 3, e1, e0, m3, m0, m1, m2)

// The target attribute has to cover the same features as the calling function, or the compiler
// cannot inline this. The mask reverses all sixteen bytes, which both converts each word from
// big-endian and puts the first word in the highest lane.
__attribute__((target("sha,sse4.1"), always_inline)) inline __m128i LoadMessage(const uint8_t* p,
                                                                                __m128i swap) {
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), swap);
}

// May run only on a CPU for which CpuHasSha returned true; on others the instructions fault.
// SHA1Blocks ensures this through gUseSha.
__attribute__((target("sha,sse4.1"))) void SHA1BlocksShaNi(uint32_t (&h)[5], const uint8_t* p,
                                                           size_t blocks) {
  // Word order: the instructions keep A in the highest lane, and the message words big-endian.
  const __m128i byteSwap = _mm_set_epi64x(0x0001020304050607LL, 0x08090A0B0C0D0E0FLL);
  // The shuffle constant 0x1B reverses the four lanes, moving h[0] from the lowest to the highest.
  // The same shuffle undoes it when the state is stored.
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0x1B);
  // E sits in the highest lane with zeros below it. SHA1NEXTE takes the lower lanes from its
  // second operand, so they are still zero when the next block begins, and adding m0 in step 0
  // changes none of the other three words.
  __m128i e0 = _mm_set_epi32(static_cast<int>(h[4]), 0, 0, 0);
  for (; blocks > 0; --blocks, p += kBlockSize) {
    // Both values are needed after round 79, when the state from before the block is added to the
    // result.
    const __m128i abcdSaved = abcd;
    const __m128i eSaved = e0;
    __m128i m0 = LoadMessage(p, byteSwap), m1 = LoadMessage(p + 16, byteSwap);
    __m128i m2 = LoadMessage(p + 32, byteSwap), m3 = LoadMessage(p + 48, byteSwap);
    __m128i e1;

    // Step 0 adds E to the first words directly; there is no previous A to derive it from.
    e0 = _mm_add_epi32(e0, m0);
    // Keeps the state from before these four rounds, because step 1 derives its E from the A found
    // here.
    e1 = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, e0, 0);
    // Schedule words are prepared three steps ahead. For m0, step 1 applies SHA1MSG1, step 2 XORs
    // in m2 and step 3 finishes with SHA1MSG2, so that step 4 finds words 16 to 19 there. The last
    // words, for step 19, are finished in step 18, and the bounds on g in the macro drop the
    // stages whose output no step would use.
    NETLOOM_SHA_STEP(1, e1, e0, m1, m2, m3, m0);
    NETLOOM_SHA_STEP(2, e0, e1, m2, m3, m0, m1);
    NETLOOM_SHA_STEP(3, e1, e0, m3, m0, m1, m2);
    NETLOOM_SHA_STEP4(4);
    NETLOOM_SHA_STEP4(8);
    NETLOOM_SHA_STEP4(12);
    NETLOOM_SHA_STEP4(16);

    // The new E is the old E plus the A from before the last four rounds, rotated.
    e0 = _mm_sha1nexte_epu32(e0, eSaved);
    abcd = _mm_add_epi32(abcd, abcdSaved);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_shuffle_epi32(abcd, 0x1B));
  h[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}

#undef NETLOOM_SHA_STEP4
#undef NETLOOM_SHA_STEP

// The SHA bit alone is not enough: the byte shuffle in LoadMessage needs SSSE3 and the lane
// extraction at the end of SHA1BlocksShaNi needs SSE4.1, so leaf 1 is checked first. A CPU without
// leaf 7 makes __get_cpuid_count return 0, which counts as no support.
bool CpuHasSha() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  constexpr unsigned kSsse3 = 1u << 9, kSse41 = 1u << 19;
  if (!(ecx & kSsse3) || !(ecx & kSse41)) return false;
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
  constexpr unsigned kSha = 1u << 29;
  return (ebx & kSha) != 0;
}

const bool kHasSha = CpuHasSha();
#else
const bool kHasSha = false;
#endif

// Must stay below kHasSha, because initialisation at run time follows the order of definition
// within a source file. Relaxed access is enough, as the flag guards no other data.
std::atomic<bool> gUseSha{kHasSha};

// The flag is read anew on each call. Both implementations take and leave h in the same form, so a
// change between two updates of one message does not alter its digest.
void SHA1Blocks(uint32_t (&h)[5], const uint8_t* p, size_t blocks) {
#ifdef NETLOOM_SHA_X86
  if (gUseSha.load(std::memory_order_relaxed)) {
    SHA1BlocksShaNi(h, p, blocks);
    return;
  }
#endif
  SHA1BlocksPortable(h, p, blocks);
}

// --- HMAC and long hash -------------------------------------------------------------------------

// RFC 2104 section 2, with B = 64. digest(a, b) is the digest of a followed by b.
template <class Digest>
std::string Hmac(std::string_view Text, std::string_view Key, Digest digest) {
  // Only a key longer than 64 bytes is replaced by its digest; one of exactly 64 bytes is used as
  // it is. The resize then fills shorter keys and digests with zero bytes, so a 16-byte MD5 digest
  // gets 48 of them.
  std::string key = Key.size() > kBlockSize ? digest(Key, std::string_view()) : std::string(Key);
  key.resize(kBlockSize, '\0');
  std::string ipad(kBlockSize, '\0'), opad(kBlockSize, '\0');
  for (size_t i = 0; i < kBlockSize; ++i) {
    ipad[i] = static_cast<char>(key[i] ^ 0x36);
    opad[i] = static_cast<char>(key[i] ^ 0x5C);
  }
  // The inner digest is a temporary string that lives until the outer call has returned, so the
  // view onto it stays valid.
  return digest(opad, digest(ipad, Text));
}

// Feeds the first Len bytes of Value repeated end to end. A short Value is first copied into a
// chunk of a few KiB, so that a one-byte Value does not cost one update call per byte.
template <class Feed>
void FeedRepeated(std::string_view Value, int64_t Len, Feed feed) {
  // Leaving early on an empty Value also protects the divisions by its size below. Nothing is fed
  // then, and the caller ends up with the digest of the empty message.
  if (Value.empty() || Len <= 0) return;
  const size_t size = Value.size();
  uint64_t copies = static_cast<uint64_t>(Len) / size;
  const size_t rest = static_cast<size_t>(static_cast<uint64_t>(Len) % size);
  // As many whole copies as fit in 4096 bytes, or one copy of a longer Value. For a 3-byte Value
  // and Len 10000 this is 1365 copies in a 4095-byte chunk: the loop feeds it twice, and the last
  // call feeds the remaining 603 copies plus 1 byte, 1810 bytes in all.
  const size_t perChunk = size >= 4096 ? 1 : 4096 / size;
  std::string chunk;
  chunk.reserve(perChunk * size);
  for (size_t i = 0; i < perChunk; ++i)
    chunk.append(Value);
  for (; copies >= perChunk; copies -= perChunk)
    feed(std::string_view(chunk));
  // Fewer than perChunk copies are left, then part of one more: both fit in the chunk.
  feed(std::string_view(chunk).substr(0, static_cast<size_t>(copies) * size + rest));
}

} // namespace

// --- MD4 and MD5 --------------------------------------------------------------------------------

void MD5Transform(uint32_t (&State)[4], const uint32_t (&Block)[16]) {
  // Each step overwrites its first argument, and the register names rotate so that they are back
  // in place after four steps. A step depends on the result of the one before, so the order is
  // fixed. For i from 0 to 15, the word index is i in round 1, (5i + 1) mod 16 in round 2, (3i +
  // 5) mod 16 in round 3 and 7i mod 16 in round 4; the fifth step of round 4 (i = 4) thus reads
  // X[12].
  const uint32_t* X = Block;
  uint32_t a = State[0], b = State[1], c = State[2], d = State[3];
  // Round 1.
  MD5StepF(a, b, c, d, X[0], 0xD76AA478, 7);
  MD5StepF(d, a, b, c, X[1], 0xE8C7B756, 12);
  MD5StepF(c, d, a, b, X[2], 0x242070DB, 17);
  MD5StepF(b, c, d, a, X[3], 0xC1BDCEEE, 22);
  MD5StepF(a, b, c, d, X[4], 0xF57C0FAF, 7);
  MD5StepF(d, a, b, c, X[5], 0x4787C62A, 12);
  MD5StepF(c, d, a, b, X[6], 0xA8304613, 17);
  MD5StepF(b, c, d, a, X[7], 0xFD469501, 22);
  MD5StepF(a, b, c, d, X[8], 0x698098D8, 7);
  MD5StepF(d, a, b, c, X[9], 0x8B44F7AF, 12);
  MD5StepF(c, d, a, b, X[10], 0xFFFF5BB1, 17);
  MD5StepF(b, c, d, a, X[11], 0x895CD7BE, 22);
  MD5StepF(a, b, c, d, X[12], 0x6B901122, 7);
  MD5StepF(d, a, b, c, X[13], 0xFD987193, 12);
  MD5StepF(c, d, a, b, X[14], 0xA679438E, 17);
  MD5StepF(b, c, d, a, X[15], 0x49B40821, 22);
  // Round 2.
  MD5StepG(a, b, c, d, X[1], 0xF61E2562, 5);
  MD5StepG(d, a, b, c, X[6], 0xC040B340, 9);
  MD5StepG(c, d, a, b, X[11], 0x265E5A51, 14);
  MD5StepG(b, c, d, a, X[0], 0xE9B6C7AA, 20);
  MD5StepG(a, b, c, d, X[5], 0xD62F105D, 5);
  MD5StepG(d, a, b, c, X[10], 0x02441453, 9);
  MD5StepG(c, d, a, b, X[15], 0xD8A1E681, 14);
  MD5StepG(b, c, d, a, X[4], 0xE7D3FBC8, 20);
  MD5StepG(a, b, c, d, X[9], 0x21E1CDE6, 5);
  MD5StepG(d, a, b, c, X[14], 0xC33707D6, 9);
  MD5StepG(c, d, a, b, X[3], 0xF4D50D87, 14);
  MD5StepG(b, c, d, a, X[8], 0x455A14ED, 20);
  MD5StepG(a, b, c, d, X[13], 0xA9E3E905, 5);
  MD5StepG(d, a, b, c, X[2], 0xFCEFA3F8, 9);
  MD5StepG(c, d, a, b, X[7], 0x676F02D9, 14);
  MD5StepG(b, c, d, a, X[12], 0x8D2A4C8A, 20);
  // Round 3.
  MD5StepH(a, b, c, d, X[5], 0xFFFA3942, 4);
  MD5StepH(d, a, b, c, X[8], 0x8771F681, 11);
  MD5StepH(c, d, a, b, X[11], 0x6D9D6122, 16);
  MD5StepH(b, c, d, a, X[14], 0xFDE5380C, 23);
  MD5StepH(a, b, c, d, X[1], 0xA4BEEA44, 4);
  MD5StepH(d, a, b, c, X[4], 0x4BDECFA9, 11);
  MD5StepH(c, d, a, b, X[7], 0xF6BB4B60, 16);
  MD5StepH(b, c, d, a, X[10], 0xBEBFBC70, 23);
  MD5StepH(a, b, c, d, X[13], 0x289B7EC6, 4);
  MD5StepH(d, a, b, c, X[0], 0xEAA127FA, 11);
  MD5StepH(c, d, a, b, X[3], 0xD4EF3085, 16);
  MD5StepH(b, c, d, a, X[6], 0x04881D05, 23);
  MD5StepH(a, b, c, d, X[9], 0xD9D4D039, 4);
  MD5StepH(d, a, b, c, X[12], 0xE6DB99E5, 11);
  MD5StepH(c, d, a, b, X[15], 0x1FA27CF8, 16);
  MD5StepH(b, c, d, a, X[2], 0xC4AC5665, 23);
  // Round 4.
  MD5StepI(a, b, c, d, X[0], 0xF4292244, 6);
  MD5StepI(d, a, b, c, X[7], 0x432AFF97, 10);
  MD5StepI(c, d, a, b, X[14], 0xAB9423A7, 15);
  MD5StepI(b, c, d, a, X[5], 0xFC93A039, 21);
  MD5StepI(a, b, c, d, X[12], 0x655B59C3, 6);
  MD5StepI(d, a, b, c, X[3], 0x8F0CCC92, 10);
  MD5StepI(c, d, a, b, X[10], 0xFFEFF47D, 15);
  MD5StepI(b, c, d, a, X[1], 0x85845DD1, 21);
  MD5StepI(a, b, c, d, X[8], 0x6FA87E4F, 6);
  MD5StepI(d, a, b, c, X[15], 0xFE2CE6E0, 10);
  MD5StepI(c, d, a, b, X[6], 0xA3014314, 15);
  MD5StepI(b, c, d, a, X[13], 0x4E0811A1, 21);
  MD5StepI(a, b, c, d, X[4], 0xF7537E82, 6);
  MD5StepI(d, a, b, c, X[11], 0xBD3AF235, 10);
  MD5StepI(c, d, a, b, X[2], 0x2AD7D2BB, 15);
  MD5StepI(b, c, d, a, X[9], 0xEB86D391, 21);
  // The old state is added back so that the steps cannot simply be undone from the output; the sum
  // is the input state of the next block.
  State[0] += a;
  State[1] += b;
  State[2] += c;
  State[3] += d;
}

void MD4Transform(uint32_t (&State)[4], const uint32_t (&Block)[16]) {
  // The registers rotate as in MD5Transform. Round 2 takes the words in steps of four (0, 4, 8,
  // 12, 1, ...), and round 3 takes them by the step number with its four bits reversed: step 4 is
  // 0100, which reversed is 0010, so it reads X[2].
  const uint32_t* X = Block;
  uint32_t a = State[0], b = State[1], c = State[2], d = State[3];
  // Round 1.
  MD4StepF(a, b, c, d, X[0], 3);
  MD4StepF(d, a, b, c, X[1], 7);
  MD4StepF(c, d, a, b, X[2], 11);
  MD4StepF(b, c, d, a, X[3], 19);
  MD4StepF(a, b, c, d, X[4], 3);
  MD4StepF(d, a, b, c, X[5], 7);
  MD4StepF(c, d, a, b, X[6], 11);
  MD4StepF(b, c, d, a, X[7], 19);
  MD4StepF(a, b, c, d, X[8], 3);
  MD4StepF(d, a, b, c, X[9], 7);
  MD4StepF(c, d, a, b, X[10], 11);
  MD4StepF(b, c, d, a, X[11], 19);
  MD4StepF(a, b, c, d, X[12], 3);
  MD4StepF(d, a, b, c, X[13], 7);
  MD4StepF(c, d, a, b, X[14], 11);
  MD4StepF(b, c, d, a, X[15], 19);
  // Round 2.
  MD4StepG(a, b, c, d, X[0], 3);
  MD4StepG(d, a, b, c, X[4], 5);
  MD4StepG(c, d, a, b, X[8], 9);
  MD4StepG(b, c, d, a, X[12], 13);
  MD4StepG(a, b, c, d, X[1], 3);
  MD4StepG(d, a, b, c, X[5], 5);
  MD4StepG(c, d, a, b, X[9], 9);
  MD4StepG(b, c, d, a, X[13], 13);
  MD4StepG(a, b, c, d, X[2], 3);
  MD4StepG(d, a, b, c, X[6], 5);
  MD4StepG(c, d, a, b, X[10], 9);
  MD4StepG(b, c, d, a, X[14], 13);
  MD4StepG(a, b, c, d, X[3], 3);
  MD4StepG(d, a, b, c, X[7], 5);
  MD4StepG(c, d, a, b, X[11], 9);
  MD4StepG(b, c, d, a, X[15], 13);
  // Round 3.
  MD4StepH(a, b, c, d, X[0], 3);
  MD4StepH(d, a, b, c, X[8], 9);
  MD4StepH(c, d, a, b, X[4], 11);
  MD4StepH(b, c, d, a, X[12], 15);
  MD4StepH(a, b, c, d, X[2], 3);
  MD4StepH(d, a, b, c, X[10], 9);
  MD4StepH(c, d, a, b, X[6], 11);
  MD4StepH(b, c, d, a, X[14], 15);
  MD4StepH(a, b, c, d, X[1], 3);
  MD4StepH(d, a, b, c, X[9], 9);
  MD4StepH(c, d, a, b, X[5], 11);
  MD4StepH(b, c, d, a, X[13], 15);
  MD4StepH(a, b, c, d, X[3], 3);
  MD4StepH(d, a, b, c, X[11], 9);
  MD4StepH(c, d, a, b, X[7], 11);
  MD4StepH(b, c, d, a, X[15], 15);
  State[0] += a;
  State[1] += b;
  State[2] += c;
  State[3] += d;
}

// Has to run before the first MDUpdate, and again before a context is reused after MDFinal, which
// leaves the state and the bit count of the finished message behind.
void MDInit(TMDCtx& MDContext) {
  // RFC 1321 section 3.3 (RFC 1320 uses the same words).
  MDContext.State[0] = 0x67452301u;
  MDContext.State[1] = 0xEFCDAB89u;
  MDContext.State[2] = 0x98BADCFEu;
  MDContext.State[3] = 0x10325476u;
  MDContext.Count[0] = 0;
  MDContext.Count[1] = 0;
  // Clearing the two arrays has no influence on the digest, since bytes of Buffer are written by
  // MDUpdate or MDFinal before a block is made from them.
  std::memset(MDContext.Buffer, 0, sizeof MDContext.Buffer);
  std::memset(MDContext.Block, 0, sizeof MDContext.Block);
}

void MDUpdate(TMDCtx& MDContext, std::string_view Data, TMDTransform Transform) {
  if (Data.empty()) return; // an empty view may carry no pointer at all
  const uint8_t* p = Bytes(Data);
  size_t n = Data.size();
  // The number of bytes waiting in Buffer is not stored but derived from the bit count, so it must
  // be read before MDAddLength changes that count.
  size_t filled = (MDContext.Count[0] >> 3) & 63;
  MDAddLength(MDContext, n);
  // Completes the waiting block first. With 60 bytes waiting and 70 new ones, 4 fill the buffer,
  // 64 are compressed directly from the input, and 2 go to the start of the buffer. If the new
  // data does not fill the block, nothing is compressed yet.
  if (filled > 0) {
    size_t take = std::min(n, kBlockSize - filled);
    std::memcpy(MDContext.Buffer + filled, p, take);
    p += take;
    n -= take;
    if (filled + take < kBlockSize) return;
    MDRunBlock(MDContext, MDContext.Buffer, Transform);
  }
  for (; n >= kBlockSize; n -= kBlockSize, p += kBlockSize)
    MDRunBlock(MDContext, p, Transform);
  if (n > 0) std::memcpy(MDContext.Buffer, p, n);
}

std::string MDFinal(TMDCtx& MDContext, TMDTransform Transform) {
  // RFC 1321 sections 3.1 and 3.2: a 1 bit, zeros up to 56 bytes mod 64, then the bit length.
  const uint32_t lengthLo = MDContext.Count[0], lengthHi = MDContext.Count[1];
  // At most 63 bytes can be waiting, because MDUpdate compresses a block as soon as it is full, so
  // there is room for the 0x80 byte.
  size_t filled = (lengthLo >> 3) & 63;
  uint8_t* buf = MDContext.Buffer;
  buf[filled++] = 0x80;
  // The length needs the last 8 bytes of a block. A 55-byte message reaches exactly 56 with the
  // 0x80 byte and fits in one block; a 56-byte message reaches 57, so this block is padded out and
  // the length goes into a second one.
  if (filled > 56) {
    std::memset(buf + filled, 0, kBlockSize - filled);
    MDRunBlock(MDContext, buf, Transform);
    filled = 0;
  }
  std::memset(buf + filled, 0, 56 - filled);
  StoreLE32(buf + 56, lengthLo);
  StoreLE32(buf + 60, lengthHi);
  MDRunBlock(MDContext, buf, Transform);

  std::string digest(16, '\0');
  for (size_t i = 0; i < 4; ++i)
    StoreLE32(reinterpret_cast<uint8_t*>(digest.data()) + 4 * i, MDContext.State[i]);
  return digest;
}

// The result is 16 raw bytes, not hexadecimal text.
std::string MD5(std::string_view Value) {
  TMDCtx ctx;
  MDInit(ctx);
  MDUpdate(ctx, Value, MD5Transform);
  return MDFinal(ctx, MD5Transform);
}

std::string MD4(std::string_view Value) {
  TMDCtx ctx;
  MDInit(ctx);
  MDUpdate(ctx, Value, MD4Transform);
  return MDFinal(ctx, MD4Transform);
}

std::string HMAC_MD5(std::string_view Text, std::string_view Key) {
  // Updating twice gives the digest of a followed by b without joining them in memory; an empty b
  // is skipped by MDUpdate.
  return Hmac(Text, Key, [](std::string_view a, std::string_view b) {
    TMDCtx ctx;
    MDInit(ctx);
    MDUpdate(ctx, a, MD5Transform);
    MDUpdate(ctx, b, MD5Transform);
    return MDFinal(ctx, MD5Transform);
  });
}

// Value "abc" with Len 7 gives the MD5 of "abcabca". The repeated text is never built in full, so
// memory use depends on the size of Value and not on Len.
std::string MD5LongHash(std::string_view Value, int64_t Len) {
  TMDCtx ctx;
  MDInit(ctx);
  FeedRepeated(Value, Len, [&ctx](std::string_view part) { MDUpdate(ctx, part, MD5Transform); });
  return MDFinal(ctx, MD5Transform);
}

// --- SHA-1 --------------------------------------------------------------------------------------

void SHA1Init(TSHA1Ctx& SHA1Context) {
  SHA1Context.Hi = 0;
  SHA1Context.Lo = 0;
  std::memset(SHA1Context.Buffer, 0, sizeof SHA1Context.Buffer);
  // The fill level of Buffer is kept in its own field here, whereas the MD4 and MD5 context
  // derives it from the bit count.
  SHA1Context.Index = 0;
  // FIPS 180-1 section 7.
  SHA1Context.Hash[0] = 0x67452301u;
  SHA1Context.Hash[1] = 0xEFCDAB89u;
  SHA1Context.Hash[2] = 0x98BADCFEu;
  SHA1Context.Hash[3] = 0x10325476u;
  SHA1Context.Hash[4] = 0xC3D2E1F0u;
  std::memset(SHA1Context.HashBuffer, 0, sizeof SHA1Context.HashBuffer);
}

void SHA1Update(TSHA1Ctx& SHA1Context, std::string_view Data) {
  if (Data.empty()) return; // an empty view may carry no pointer at all
  const uint8_t* p = Bytes(Data);
  size_t n = Data.size();
  // The total length in bits, with Hi as the upper half. It is used only for the padding in
  // SHA1Final.
  uint64_t bits = (uint64_t{SHA1Context.Hi} << 32 | SHA1Context.Lo) + uint64_t{n} * 8;
  SHA1Context.Hi = static_cast<uint32_t>(bits >> 32);
  SHA1Context.Lo = static_cast<uint32_t>(bits);

  size_t filled = static_cast<size_t>(SHA1Context.Index) & 63;
  if (filled > 0) {
    size_t take = std::min(n, kBlockSize - filled);
    std::memcpy(SHA1Context.Buffer + filled, p, take);
    p += take;
    n -= take;
    filled += take;
    // The block is still incomplete, so only the new fill level is recorded.
    if (filled < kBlockSize) {
      SHA1Context.Index = static_cast<int>(filled);
      return;
    }
    SHA1Blocks(SHA1Context.Hash, SHA1Context.Buffer, 1);
  }
  // All whole blocks go to the block function in one call, which lets the SHA-instruction version
  // keep its state in registers between them.
  size_t whole = n / kBlockSize;
  if (whole > 0) SHA1Blocks(SHA1Context.Hash, p, whole);
  p += whole * kBlockSize;
  n -= whole * kBlockSize;
  if (n > 0) std::memcpy(SHA1Context.Buffer, p, n);
  SHA1Context.Index = static_cast<int>(n);
}

std::string SHA1Final(TSHA1Ctx& SHA1Context) {
  // FIPS 180-1 section 4: a 1 bit, zeros up to 56 bytes mod 64, the big-endian bit length.
  size_t filled = static_cast<size_t>(SHA1Context.Index) & 63;
  uint8_t* buf = SHA1Context.Buffer;
  buf[filled++] = 0x80;
  // The same limit as in MDFinal: from 56 waiting bytes on, the length no longer fits and a second
  // block is needed.
  if (filled > 56) {
    std::memset(buf + filled, 0, kBlockSize - filled);
    SHA1Blocks(SHA1Context.Hash, buf, 1);
    filled = 0;
  }
  std::memset(buf + filled, 0, 56 - filled);
  // The high word comes first and both are big-endian, the reverse of the MD4 and MD5 layout.
  StoreBE32(buf + 56, SHA1Context.Hi);
  StoreBE32(buf + 60, SHA1Context.Lo);
  SHA1Blocks(SHA1Context.Hash, buf, 1);
  // Only the fill level is reset. The hash words and the length keep their final values, so
  // SHA1Init is needed before the context takes another message.
  SHA1Context.Index = 0;

  // The digest is also left in HashBuffer, in the same big-endian byte order as the returned
  // 20-byte string.
  for (size_t i = 0; i < 5; ++i)
    StoreBE32(SHA1Context.HashBuffer + 4 * i, SHA1Context.Hash[i]);
  return std::string(reinterpret_cast<const char*>(SHA1Context.HashBuffer), 20);
}

std::string SHA1(std::string_view Value) {
  TSHA1Ctx ctx;
  SHA1Init(ctx);
  SHA1Update(ctx, Value);
  return SHA1Final(ctx);
}

std::string HMAC_SHA1(std::string_view Text, std::string_view Key) {
  return Hmac(Text, Key, [](std::string_view a, std::string_view b) {
    TSHA1Ctx ctx;
    SHA1Init(ctx);
    SHA1Update(ctx, a);
    SHA1Update(ctx, b);
    return SHA1Final(ctx);
  });
}

std::string SHA1LongHash(std::string_view Value, int64_t Len) {
  TSHA1Ctx ctx;
  SHA1Init(ctx);
  // An empty Value or a Len of zero or less feeds nothing and yields the SHA-1 of the empty
  // message.
  FeedRepeated(Value, Len, [&ctx](std::string_view part) { SHA1Update(ctx, part); });
  return SHA1Final(ctx);
}

// Reports the current setting of the switch, so it can be false on a CPU that has the
// instructions.
bool SHA1Accelerated() {
  return gUseSha.load(std::memory_order_relaxed);
}

// Combining the request with kHasSha keeps SHA1Blocks from reaching instructions the CPU lacks.
// The setting applies to the whole process, including digests running on other threads.
void SetSHA1Accelerated(bool Enabled) {
  gUseSha.store(Enabled && kHasSha, std::memory_order_relaxed);
}

} // namespace netloom
