// MD4 (RFC 1320), MD5 (RFC 1321) and SHA-1 (FIPS 180-1, RFC 3174) digests, HMAC (RFC 2104) and
// the "long hash" of a repeated value. Every digest is returned as raw bytes: 16 for MD4 and MD5,
// 20 for SHA-1.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace netloom {

// --- MD4 and MD5 --------------------------------------------------------------------------------

// The running state of an MD4 or MD5 digest. The two algorithms differ only in their block
// function, which the caller hands to MDUpdate and MDFinal.
struct TMDCtx {
  uint32_t State[4];  // A, B, C, D
  uint32_t Count[2];  // message length in bits, low word first
  uint8_t Buffer[64]; // bytes of the block being filled
  uint32_t Block[16]; // the block handed to the transform, as little-endian words
};

// A block function: folds one 64-byte block, given as sixteen little-endian words, into the state.
using TMDTransform = void (*)(uint32_t (&State)[4], const uint32_t (&Block)[16]);

void MD5Transform(uint32_t (&State)[4], const uint32_t (&Block)[16]);
void MD4Transform(uint32_t (&State)[4], const uint32_t (&Block)[16]);

// The initial state words of RFC 1320 / RFC 1321 (the same for both), an empty buffer, length 0.
void MDInit(TMDCtx& MDContext);
// Appends Data and runs the transform on every full 64-byte block.
void MDUpdate(TMDCtx& MDContext, std::string_view Data, TMDTransform Transform);
// The finishing step (a 1 bit, zero bits to 56 bytes mod 64, the little-endian 64-bit bit length)
// and the four state words little-endian: 16 bytes.
std::string MDFinal(TMDCtx& MDContext, TMDTransform Transform);

std::string MD5(std::string_view Value);
std::string MD4(std::string_view Value);

// RFC 2104 with MD5 and a 64-byte block; a key longer than 64 bytes is replaced by its MD5.
std::string HMAC_MD5(std::string_view Text, std::string_view Key);

// MD5 of the first Len bytes of Value repeated end to end. An empty Value, or a Len of 0 or less,
// gives the MD5 of the empty input.
std::string MD5LongHash(std::string_view Value, int64_t Len);

// --- SHA-1 --------------------------------------------------------------------------------------

struct TSHA1Ctx {
  uint32_t Hi;            // message length in bits, high word
  uint32_t Lo;            // and low word
  uint8_t Buffer[64];     // bytes of the block being filled
  int Index;              // how many of them are filled
  uint32_t Hash[5];       // H0..H4
  uint8_t HashBuffer[20]; // the result, set by SHA1Final
};

// The five initial words of FIPS 180-1, an empty buffer, length 0.
void SHA1Init(TSHA1Ctx& SHA1Context);
void SHA1Update(TSHA1Ctx& SHA1Context, std::string_view Data);
// The finishing step with the big-endian bit length; returns the 20 bytes (also left in
// HashBuffer).
std::string SHA1Final(TSHA1Ctx& SHA1Context);

std::string SHA1(std::string_view Value);

// RFC 2104 with SHA-1 and a 64-byte block; a key longer than 64 bytes is replaced by its SHA-1.
std::string HMAC_SHA1(std::string_view Text, std::string_view Key);

// SHA-1 of the first Len bytes of Value repeated end to end. An empty Value, or a Len of 0 or
// less, gives the SHA-1 of the empty input.
std::string SHA1LongHash(std::string_view Value, int64_t Len);

// SHA-1 uses the CPU's SHA extensions where present. Tests and benchmarks switch them off to
// check and time the portable code; switching them on has no effect on a CPU without them.
bool SHA1Accelerated();
void SetSHA1Accelerated(bool Enabled);

} // namespace netloom
