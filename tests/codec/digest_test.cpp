/*
 * Checks MD4, MD5, SHA-1, their HMAC forms, incremental use and the long hashes. Expected values
 * come from three places: published vectors, libcrypto run on the same random input, and the
 * one-shot functions, which serve as the reference for chunked and repeated input once the other
 * tests have tied them to the first two. SHA-1 can be switched between two block functions, so
 * most of its checks run inside a helper that selects each available one in turn. Digests are raw
 * bytes and are turned into hex only for comparison with written-out values.
 */
#include <cstdint>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/provider.h>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/codec/digest.h"
#include "tests/support/test_data.h"

namespace netloom {
namespace {

using netloom_test::RandomBytes;
using netloom_test::ToHex;

// Runs the check once per SHA-1 block function this CPU offers, and restores the default.
template <class Check>
void ForEachSHA1Path(Check check) {
  const bool initial = SHA1Accelerated();
  for (bool accelerated : {false, true}) {
    SetSHA1Accelerated(accelerated);
    // Reading the state back shows whether the request was honoured; if it wasn't, the check would
    // merely repeat the other path.
    if (SHA1Accelerated() != accelerated) continue; // no SHA extensions on this CPU
    SCOPED_TRACE(accelerated ? "SHA extensions path" : "portable path");
    check();
  }
  // A fatal assertion inside the check leaves only the check, so the setting is still restored.
  SetSHA1Accelerated(initial);
}

// --- libcrypto as the reference
// -------------------------------------------------------------------

// MD4 lives in the legacy provider of OpenSSL 3; nullptr when it cannot be had.
const EVP_MD* ReferenceMD4() {
  // The result is cached, a null one included, so the provider is tried only once. The fetched
  // object is kept for the life of the process.
  static const EVP_MD* md4 = [] {
    EVP_MD* md = EVP_MD_fetch(nullptr, "MD4", nullptr);
    if (md == nullptr && OSSL_PROVIDER_load(nullptr, "legacy") != nullptr) {
      OSSL_PROVIDER_load(nullptr, "default"); // loading one provider switches off the fallback
      md = EVP_MD_fetch(nullptr, "MD4", nullptr);
    }
    return md;
  }();
  return md4;
}

std::string Reference(const EVP_MD* md, const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  // Starts at 0, so a call that fails without setting it yields an empty string, which can't equal
  // a real digest.
  unsigned int length = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), out, &length, md, nullptr), 1);
  return std::string(reinterpret_cast<char*>(out), length);
}

// Takes text before key, like HMAC_MD5 and HMAC_SHA1, while libcrypto's HMAC wants the key first;
// the swap happens here.
std::string ReferenceHmac(const EVP_MD* md, const std::string& text, const std::string& key) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EXPECT_NE(HMAC(md, key.data(), static_cast<int>(key.size()),
                 reinterpret_cast<const unsigned char*>(text.data()), text.size(), out, &length),
            nullptr);
  return std::string(reinterpret_cast<char*>(out), length);
}

// --- published vectors
// ----------------------------------------------------------------------------

struct TDigestCase {
  std::string Input;
  // Lowercase hex, as ToHex is expected to produce it.
  const char* Expected;
};

// 80 bytes fill one 64-byte block and leave 16, so the digest state must carry over into a second
// block.
const std::string kDigits80 =
    "12345678901234567890123456789012345678901234567890123456789012345678901234567890";
// 62 bytes fit in one block, but the 0x80 marker and the 8-byte bit count don't fit after them, so
// the padding spills into a second one.
const std::string kAlnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

TEST(DigestTest, MD5_Rfc1321TestSuite) {
  const std::vector<TDigestCase> cases = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {kAlnum, "d174ab98d277d9f5a5611c2c9f419d9f"},
      {kDigits80, "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const TDigestCase& c : cases)
    EXPECT_EQ(ToHex(MD5(c.Input)), c.Expected) << c.Input;
}

TEST(DigestTest, MD4_Rfc1320TestSuite) {
  const std::vector<TDigestCase> cases = {
      {"", "31d6cfe0d16ae931b73c59d7e0c089c0"},
      {"a", "bde52cb31de33e46245e05fbdbd6fb24"},
      {"abc", "a448017aaf21d8525fc10ae87aa6729d"},
      {"message digest", "d9130a8164549fe818874806e1c7014b"},
      {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
      {kAlnum, "043f8582f241db351ce627e153e7f0e4"},
      {kDigits80, "e33b4ddc9c38f2199c3e7b164fcc0536"},
  };
  for (const TDigestCase& c : cases)
    EXPECT_EQ(ToHex(MD4(c.Input)), c.Expected) << c.Input;
}

TEST(DigestTest, SHA1_Rfc3174AndFips180Vectors) {
  // 80 copies of 8 bytes make 640 bytes, exactly ten blocks, so the padding forms a block of its
  // own. The million-byte case is aligned too: 15625 blocks of 64.
  std::string eighty;
  for (int i = 0; i < 80; ++i)
    eighty += "01234567";
  const std::vector<TDigestCase> cases = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {eighty, "dea356a2cddd90c7a7ecedc5ebb563934f460452"},
  };
  ForEachSHA1Path([&] {
    // The message shows only the first 60 bytes, which keeps a failure of the million-byte case
    // readable.
    for (const TDigestCase& c : cases)
      EXPECT_EQ(ToHex(SHA1(c.Input)), c.Expected) << c.Input.substr(0, 60);
  });
}

// The key comes first here, but the functions under test take the text first, so the calls below
// name the fields explicitly.
struct THmacCase {
  std::string Key;
  std::string Text;
  const char* Expected;
};

// RFC 2202 sections 2 and 3 (cases 1, 3 and 5 use 16-byte keys for MD5, 20-byte ones for SHA-1).
TEST(DigestTest, Hmac_Rfc2202TestCases) {
  // 80 bytes exceed the 64-byte block, so this key is hashed before use.
  const std::string largerKey(80, '\xaa');
  std::string key25;
  // Builds the bytes 0x01 to 0x19, 25 in all.
  for (char c = 1; c <= 25; ++c)
    key25.push_back(c);
  const std::vector<THmacCase> md5Cases = {
      {std::string(16, '\x0b'), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
      {"Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
      {std::string(16, '\xaa'), std::string(50, '\xdd'), "56be34521d144c88dbb8c733f0e8b3f6"},
      {key25, std::string(50, '\xcd'), "697eaf0aca3a3aea3a75164746ffaa79"},
      {std::string(16, '\x0c'), "Test With Truncation", "56461ef2342edc00f9bab995690efd4c"},
      {largerKey, "Test Using Larger Than Block-Size Key - Hash Key First",
       "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
      {largerKey, "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
       "6f630fad67cda0ee1fb1f562db3aa53e"},
  };
  const std::vector<THmacCase> sha1Cases = {
      {std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
      {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {std::string(20, '\xaa'), std::string(50, '\xdd'),
       "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      {key25, std::string(50, '\xcd'), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
      {std::string(20, '\x0c'), "Test With Truncation", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
      {largerKey, "Test Using Larger Than Block-Size Key - Hash Key First",
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {largerKey, "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
       "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
  };
  // HMAC-MD5 needs no path loop, as the switch concerns SHA-1 alone. The index is printed plus one
  // to match the RFC's case numbers.
  for (size_t i = 0; i < md5Cases.size(); ++i)
    EXPECT_EQ(ToHex(HMAC_MD5(md5Cases[i].Text, md5Cases[i].Key)), md5Cases[i].Expected)
        << "HMAC-MD5 case " << i + 1;
  ForEachSHA1Path([&] {
    for (size_t i = 0; i < sha1Cases.size(); ++i)
      EXPECT_EQ(ToHex(HMAC_SHA1(sha1Cases[i].Text, sha1Cases[i].Key)), sha1Cases[i].Expected)
          << "HMAC-SHA1 case " << i + 1;
  });
}

// --- against libcrypto on random input
// ------------------------------------------------------------

TEST(DigestTest, Digests_MatchLibcryptoForEveryLengthUpTo300) {
  // A fixed seed gives the same generator sequence in each run, so a failing length can be
  // reproduced.
  std::mt19937 rng(1321);
  // Built once up front, so that both SHA-1 paths hash identical bytes.
  std::vector<std::string> inputs;
  for (size_t length = 0; length <= 300; ++length)
    inputs.push_back(RandomBytes(rng, length));

  for (const std::string& in : inputs) {
    ASSERT_EQ(MD5(in), Reference(EVP_md5(), in)) << "length " << in.size();
    if (ReferenceMD4() != nullptr) {
      ASSERT_EQ(MD4(in), Reference(ReferenceMD4(), in)) << "length " << in.size();
    }
  }
  ForEachSHA1Path([&] {
    for (const std::string& in : inputs)
      ASSERT_EQ(SHA1(in), Reference(EVP_sha1(), in)) << "length " << in.size();
  });
  // Skipping comes last because it leaves the test: the MD5 and SHA-1 comparisons have run by
  // then, and only the MD4 part is reported as not done.
  if (ReferenceMD4() == nullptr) GTEST_SKIP() << "libcrypto offers no MD4; RFC 1320 vectors only";
}

TEST(DigestTest, Digests_MatchLibcryptoOnMebibytes) {
  std::mt19937 rng(3174);
  // The first length is exactly 16384 blocks; the second ends with 37 bytes that don't fill a
  // block.
  for (size_t length : {size_t{1} << 20, (size_t{3} << 20) + 37}) {
    const std::string in = RandomBytes(rng, length);
    EXPECT_EQ(MD5(in), Reference(EVP_md5(), in)) << length;
    if (ReferenceMD4() != nullptr) {
      EXPECT_EQ(MD4(in), Reference(ReferenceMD4(), in)) << length;
    }
    ForEachSHA1Path([&] { EXPECT_EQ(SHA1(in), Reference(EVP_sha1(), in)) << length; });
  }
}

// Keys of every length around the block size: up to 64 bytes a key is padded, beyond it is
// replaced by its digest first.
TEST(DigestTest, Hmac_MatchesLibcryptoForKeyAndTextLengths) {
  std::mt19937 rng(2104);
  // The standard leaves this distribution's algorithm open, so text lengths may differ between
  // standard libraries even with the same seed.
  std::uniform_int_distribution<size_t> textLength(0, 300);
  std::vector<std::pair<std::string, std::string>> cases; // key, text
  // The language doesn't fix which argument draws from rng first, so the bytes may vary between
  // compilers. The checks still hold, because both sides use the stored pair.
  for (size_t keyLength = 0; keyLength <= 130; ++keyLength)
    cases.emplace_back(RandomBytes(rng, keyLength), RandomBytes(rng, textLength(rng)));
  for (const auto& [key, text] : cases)
    ASSERT_EQ(HMAC_MD5(text, key), ReferenceHmac(EVP_md5(), text, key)) << key.size();
  ForEachSHA1Path([&] {
    for (const auto& [key, text] : cases)
      ASSERT_EQ(HMAC_SHA1(text, key), ReferenceHmac(EVP_sha1(), text, key)) << key.size();
  });
}

TEST(DigestTest, Hmac_KeyLongerThanBlockEqualsItsDigestAsKey) {
  std::mt19937 rng(65);
  // 65 bytes is the shortest key that must be hashed first.
  const std::string key = RandomBytes(rng, 65);
  const std::string text = "what do ya want for nothing?";
  // The digest is passed as raw bytes, 16 for MD5 and 20 for SHA-1; its hex form would be a
  // different key.
  EXPECT_EQ(HMAC_MD5(text, key), HMAC_MD5(text, MD5(key)));
  EXPECT_EQ(HMAC_SHA1(text, key), HMAC_SHA1(text, SHA1(key)));
  // A key of exactly one block is used as it is.
  const std::string block = key.substr(0, 64);
  // Guards the boundary from the other side: hashing keys of 64 bytes as well would make each of
  // these pairs equal.
  EXPECT_NE(HMAC_MD5(text, block), HMAC_MD5(text, MD5(block)));
  EXPECT_NE(HMAC_SHA1(text, block), HMAC_SHA1(text, SHA1(block)));
}

// --- incremental use --------------------------------------------------------------------------

TEST(DigestTest, Incremental_RandomChunksEqualOneShot) {
  std::mt19937 rng(1320);
  // The lengths surround the padding limits. 55 bytes plus the marker and the 8-byte count fill
  // one block exactly, while 56 need a second; 119 and 120 repeat this one block later.
  for (size_t length : {0, 1, 55, 56, 63, 64, 65, 119, 120, 128, 1000, 5000}) {
    const std::string in = RandomBytes(rng, length);
    for (int round = 0; round < 8; ++round) {
      std::vector<std::string_view> chunks;
      for (size_t at = 0; at < in.size();) {
        // A draw of 0 is wanted too: it adds an empty chunk, which must leave the digest
        // unchanged, and the loop simply draws again.
        size_t take = std::uniform_int_distribution<size_t>(0, 150)(rng);
        chunks.push_back(std::string_view(in).substr(at, take));
        // Advances by the real chunk size, not by the draw, since substr clips the last chunk at
        // the end of the input. For length 0 there are no chunks, and the contexts go straight
        // from init to final.
        at += chunks.back().size();
      }
      // MD4 and MD5 share the context type and the init step; only the transform passed in tells
      // them apart. Each context must therefore get the same transform in its updates and in its
      // final call.
      TMDCtx md5, md4;
      MDInit(md5);
      MDInit(md4);
      for (std::string_view chunk : chunks) {
        MDUpdate(md5, chunk, MD5Transform);
        MDUpdate(md4, chunk, MD4Transform);
      }
      EXPECT_EQ(MDFinal(md5, MD5Transform), MD5(in)) << length;
      EXPECT_EQ(MDFinal(md4, MD4Transform), MD4(in)) << length;
      ForEachSHA1Path([&] {
        // A fresh context for each path, because finishing one writes the digest into it.
        TSHA1Ctx sha1;
        SHA1Init(sha1);
        for (std::string_view chunk : chunks)
          SHA1Update(sha1, chunk);
        const std::string digest = SHA1Final(sha1);
        EXPECT_EQ(digest, SHA1(in)) << length;
        // After the final call the context's buffer must hold the same 20 bytes as the returned
        // digest, in the same order. Reading it any earlier would give an intermediate state.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(sha1.HashBuffer), 20), digest);
      });
    }
  }
}

// --- long hash ----------------------------------------------------------------------------------

std::string Repeat(const std::string& value, size_t length) {
  // Appends whole copies and cuts the last one: a 10-byte value and length 37 give 40 bytes, then
  // 37. The value must not be empty when length is positive, or the loop would never end.
  std::string out;
  while (out.size() < length)
    out += value;
  out.resize(length);
  return out;
}

TEST(DigestTest, LongHash_EqualsDigestOfRepeatedValue) {
  std::mt19937 rng(1994);
  struct TLongCase {
    size_t ValueLength;
    // The total length of the expanded input in bytes, not the number of repetitions.
    int64_t Len;
  };
  // Covers whole copies (10, 30), a cut last copy (10, 37), a length shorter than the value (10,
  // 4), block-sized values (64, 192) and long runs. In (7, 123457) copies keep shifting against
  // the block boundary, and the last one is cut to 5 bytes.
  const std::vector<TLongCase> cases = {
      {1, 1},       {1, 3},      {10, 30},     {10, 37},      {10, 4},
      {64, 192},    {100, 4096}, {100, 4101},  {100, 100037}, {3000, 9000},
      {3000, 9001}, {5000, 123}, {5000, 5000}, {5000, 20001}, {7, 123457},
  };
  for (const TLongCase& c : cases) {
    const std::string value = RandomBytes(rng, c.ValueLength);
    const std::string expanded = Repeat(value, static_cast<size_t>(c.Len));
    EXPECT_EQ(MD5LongHash(value, c.Len), MD5(expanded)) << c.ValueLength << " " << c.Len;
    ForEachSHA1Path([&] {
      EXPECT_EQ(SHA1LongHash(value, c.Len), SHA1(expanded)) << c.ValueLength << " " << c.Len;
    });
  }
  const std::string v = "netloom";
  // The length is a byte count, so three copies of the 7-byte value are requested as 21.
  EXPECT_EQ(MD5LongHash(v, 3 * static_cast<int64_t>(v.size())), MD5(v + v + v));
  EXPECT_EQ(SHA1LongHash(v, 3 * static_cast<int64_t>(v.size())), SHA1(v + v + v));
  // The same digest as the million-byte case of the SHA-1 vectors, reached here without building
  // the string.
  EXPECT_EQ(ToHex(SHA1LongHash("a", 1000000)), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
  EXPECT_EQ(ToHex(MD5LongHash("a", 1000000)), "7707d6ae4e027c70eea2a935c2296f21");
}

// An empty value has nothing to repeat, and a length of zero or less asks for nothing: both give
// the digest of the empty input instead of dividing by zero or looping.
TEST(DigestTest, LongHash_EmptyValueOrNoLengthGivesDigestOfEmptyInput) {
  for (int64_t len : {int64_t{-5}, int64_t{0}, int64_t{1}, int64_t{1000}}) {
    EXPECT_EQ(MD5LongHash("", len), MD5("")) << len;
    EXPECT_EQ(SHA1LongHash("", len), SHA1("")) << len;
  }
  // The value isn't empty here, so the length alone must lead to the empty digest.
  for (int64_t len : {int64_t{-1}, int64_t{0}}) {
    EXPECT_EQ(MD5LongHash("abc", len), MD5("")) << len;
    EXPECT_EQ(SHA1LongHash("abc", len), SHA1("")) << len;
  }
}

} // namespace
} // namespace netloom
