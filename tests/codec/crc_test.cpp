/*
 * Checks the CRC-32 and CRC-16 functions against a reference file, catalogue check values and each
 * other. The reference file is parsed on first use and shared by the tests; its random inputs are
 * stored only as a length and a seed, and their bytes are regenerated here. CRC-32 can be switched
 * between a portable and an accelerated path, so the tests of whole-string CRC-32 go through a
 * helper that sets the switch, runs the check and puts the switch back.
 */
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/codec/crc.h"

namespace netloom {
namespace {

// The generator of tests/tools/gen_crc_vectors.py: splitmix64, 8 bytes per word, little-endian.
std::string SplitMix64Bytes(uint64_t seed, size_t length) {
  std::string out;
  // The loop appends whole 8-byte words and can overshoot by up to 7 bytes: for length 13 it
  // builds 16 bytes, and the final resize cuts them back to 13.
  out.reserve(length + 8);
  uint64_t state = seed;
  while (out.size() < length) {
    state += 0x9E3779B97F4A7C15ull;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    for (int i = 0; i < 8; ++i)
      out.push_back(static_cast<char>(z >> (8 * i)));
  }
  out.resize(length);
  return out;
}

// Two digits make one byte, so "0aff" gives 2 bytes. A lone "-" stands for the empty input,
// because reading with >> can't yield an empty field.
std::string FromHex(const std::string& hex) {
  std::string out;
  if (hex == "-") return out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

struct TCrcVector {
  std::string Input;
  std::string Label;
  uint32_t Crc32;
  uint16_t Crc16;
};

struct TCrcData {
  std::vector<uint32_t> Table32;
  std::vector<uint16_t> Table16;
  std::vector<TCrcVector> Vectors;
};

// Reads tests/data/crc/crc_vectors.txt once (see the generator for the format).
const TCrcData& Data() {
  // Parsed on the first call and kept for the rest of the run. A file that can't be opened leaves
  // all three lists empty, which the size assertions in the tests turn into a failure.
  static const TCrcData data = [] {
    TCrcData d;
    std::ifstream in(NETLOOM_TEST_DATA_DIR "/crc/crc_vectors.txt");
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string kind;
      fields >> kind;
      if (kind == "T32" || kind == "T16") {
        std::string word;
        // Entries are appended in file order, so a table may be spread over several lines and its
        // index is simply the position.
        while (fields >> word) {
          auto v = std::stoul(word, nullptr, 16);
          if (kind == "T32")
            d.Table32.push_back(static_cast<uint32_t>(v));
          else
            d.Table16.push_back(static_cast<uint16_t>(v));
        }
      } else if (kind == "H" || kind == "R") {
        TCrcVector v;
        std::string crc32, crc16;
        if (kind == "H") {
          std::string hex;
          fields >> hex >> crc32 >> crc16;
          v.Input = FromHex(hex);
          v.Label = "hex " + hex.substr(0, 40);
        } else {
          size_t length = 0;
          uint64_t seed = 0;
          // Length and seed are read as decimal, while both CRCs are kept as text and parsed as
          // hex below.
          fields >> length >> seed >> crc32 >> crc16;
          v.Input = SplitMix64Bytes(seed, length);
          v.Label = "random length " + std::to_string(length);
        }
        // A record with missing fields leaves these strings empty, and stoul then throws instead
        // of storing a wrong value.
        v.Crc32 = static_cast<uint32_t>(std::stoul(crc32, nullptr, 16));
        v.Crc16 = static_cast<uint16_t>(std::stoul(crc16, nullptr, 16));
        d.Vectors.push_back(std::move(v));
      }
    }
    return d;
  }();
  return data;
}

// Runs the check once per CRC-32 implementation this CPU offers, and restores the default.
template <class Check>
void ForEachCrc32Path(Check check) {
  const bool initial = Crc32Accelerated();
  for (bool accelerated : {false, true}) {
    SetCrc32Accelerated(accelerated);
    // The setter may not take the request, so the state is read back to see whether the path
    // exists here.
    if (Crc32Accelerated() != accelerated) continue; // no carry-less multiply on this CPU
    SCOPED_TRACE(accelerated ? "carry-less multiply path" : "portable path");
    check();
  }
  // Reached even after a failed ASSERT in the check, since that returns only from the check
  // itself.
  SetCrc32Accelerated(initial);
}

TEST(CrcTest, Tables_MatchReference) {
  // The sizes are asserted first so that the loop can't index past the parsed tables.
  ASSERT_EQ(Data().Table32.size(), 256u);
  ASSERT_EQ(Data().Table16.size(), 256u);
  for (size_t i = 0; i < 256; ++i) {
    EXPECT_EQ(Crc32Tab[i], Data().Table32[i]) << "entry " << i;
    EXPECT_EQ(Crc16Tab[i], Data().Table16[i]) << "entry " << i;
  }
}

TEST(CrcTest, CatalogueCheckValuesAndEmptyInput) {
  ForEachCrc32Path([] {
    EXPECT_EQ(Crc32(""), 0u);
    EXPECT_EQ(Crc32("123456789"), 0xCBF43926u);
  });
  // CRC-16 has no final complement, so empty input returns the initial value, whereas for CRC-32
  // the complement turns it into 0.
  EXPECT_EQ(Crc16(""), 0xFFFF);
  EXPECT_EQ(Crc16("123456789"), 0x6F91);
}

TEST(CrcTest, Crc32AndCrc16_MatchGeneratedVectors) {
  ASSERT_GT(Data().Vectors.size(), 300u);
  ForEachCrc32Path([] {
    for (const TCrcVector& v : Data().Vectors)
      EXPECT_EQ(Crc32(v.Input), v.Crc32) << v.Label;
  });
  for (const TCrcVector& v : Data().Vectors)
    EXPECT_EQ(Crc16(v.Input), v.Crc16) << v.Label;
}

// The folding path loads 16 bytes at a time from wherever the string starts; every start
// offset and every tail length must give the portable result.
TEST(CrcTest, Crc32_AcceleratedEqualsPortableAtEveryOffsetAndTail) {
  // The furthest byte used is at 15 + 300 = 315, so substr never shortens a slice.
  const std::string buffer = SplitMix64Bytes(7, 700);
  std::vector<uint32_t> portable;
  SetCrc32Accelerated(false);
  for (size_t offset = 0; offset < 16; ++offset)
    for (size_t length = 0; length <= 300; ++length)
      portable.push_back(Crc32(std::string_view(buffer).substr(offset, length)));
  ForEachCrc32Path([&] {
    // Restarts for each path; the loops must nest exactly as those that filled the list, or
    // results would be compared with the wrong slice.
    size_t i = 0;
    for (size_t offset = 0; offset < 16; ++offset)
      for (size_t length = 0; length <= 300; ++length, ++i)
        ASSERT_EQ(Crc32(std::string_view(buffer).substr(offset, length)), portable[i])
            << "offset " << offset << " length " << length;
  });
}

// UpdateCrc32 and UpdateCrc16 are the bare register steps: the caller supplies the initial value
// and, for CRC-32, the final complement.
TEST(CrcTest, UpdateFunctions_AreBareRegisterSteps) {
  for (const TCrcVector& v : Data().Vectors) {
    if (v.Input.size() > 4096) continue;
    uint32_t c32 = 0xFFFFFFFFu;
    uint16_t c16 = 0xFFFF;
    // Unsigned, so that bytes from 0x80 up aren't sign-extended on their way into the register
    // step.
    for (unsigned char b : v.Input) {
      c32 = UpdateCrc32(b, c32);
      c16 = UpdateCrc16(b, c16);
    }
    EXPECT_EQ(~c32, v.Crc32) << v.Label;
    EXPECT_EQ(c16, v.Crc16) << v.Label;
  }
  // Without the initial value a zero byte leaves a zero register unchanged.
  EXPECT_EQ(UpdateCrc32(0, 0), 0u);
  EXPECT_EQ(UpdateCrc16(0, 0), 0);
  EXPECT_EQ(UpdateCrc32(1, 0), Crc32Tab[1]);
  // The register's low byte is 0, so the table index is the input byte 0x12 itself; the high byte
  // 0x34 moves down 8 bits and is XORed in.
  EXPECT_EQ(UpdateCrc16(0x12, 0x3400), Crc16Tab[0x12] ^ 0x34);
}

} // namespace
} // namespace netloom
