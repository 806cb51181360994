// The CRC-32 of ZIP (reflected polynomial 0xEDB88320).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tsfx {

extern uint32_t Crc32Table[256];
extern uint32_t CrcRegister;

void BuildCrc32Table();

// One table step on any running value, as the key schedule of the ZIP cipher uses it.
inline uint32_t Crc32Step(uint32_t value, uint8_t byte) {
  return Crc32Table[(value ^ byte) & 0xFF] ^ (value >> 8);
}

// Runs a CRC register value over the bytes and returns the new value: by
// carry-less multiplication where the processor has it, otherwise as below.
uint32_t Crc32Advance(uint32_t value, const uint8_t* bytes, size_t count);
// The same with tables alone, eight bytes a step.
uint32_t Crc32AdvanceBySlices(uint32_t value, const uint8_t* bytes, size_t count);

// Runs CrcRegister over the bytes.
void Crc32Update(const uint8_t* bytes, size_t count);

}  // namespace tsfx
