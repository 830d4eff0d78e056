// CRC-32 (IEEE 802.3) and CRC-16/MCRF4XX over byte strings.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace netloom {

// The CRC-32 byte table of IEEE 802.3 in bit-reversed form (polynomial 0xEDB88320).
extern const std::array<uint32_t, 256> Crc32Tab;
// The byte table of polynomial 0x1021 in bit-reversed form (0x8408).
extern const std::array<uint16_t, 256> Crc16Tab;

// One byte of the bit-reversed CRC-32 register update, without the initial value or the final
// complement: Crc32Tab[(Crc xor Value) and 0xFF] xor (Crc shr 8).
uint32_t UpdateCrc32(uint8_t Value, uint32_t Crc);
// CRC-32 of IEEE 802.3: initial value all ones, bit-reversed processing, final complement.
// Crc32("123456789") = 0xCBF43926; Crc32("") = 0.
uint32_t Crc32(std::string_view Value);

// One byte of the bit-reversed CRC-16 register update: Crc16Tab[(Value xor Crc) and 0xFF] xor
// (Crc shr 8).
uint16_t UpdateCrc16(uint8_t Value, uint16_t Crc);
// CRC-16/MCRF4XX: polynomial 0x1021 processed bit-reversed, initial value 0xFFFF, no final
// complement. Crc16("123456789") = 0x6F91; Crc16("") = 0xFFFF.
uint16_t Crc16(std::string_view Value);

// Crc32 folds with carry-less multiplication where the CPU has it and uses table slicing
// otherwise. Tests and benchmarks switch the fast path off to check and time the portable one;
// switching it on has no effect on a CPU without the instructions.
bool Crc32Accelerated();
void SetCrc32Accelerated(bool Enabled);

} // namespace netloom
