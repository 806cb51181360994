#include "common/Crc32.h"

#include "common/LittleEndian.h"

namespace tsfx {

uint32_t Crc32Table[256];
uint32_t CrcRegister;

namespace {

// Seven more tables, derived from Crc32Table, let Crc32Update take eight bytes a
// step: entry i of table k is the remainder of byte i followed by k zero bytes.
uint32_t SliceTables[7][256];

}  // namespace

void BuildCrc32Table() {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t value = i;
    for (int step = 0; step < 8; ++step) value = (value & 1) ? (value >> 1) ^ 0xEDB88320u : value >> 1;
    Crc32Table[i] = value;
  }
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t value = Crc32Table[i];
    for (int k = 0; k < 7; ++k) {
      value = Crc32Step(value, 0);
      SliceTables[k][i] = value;
    }
  }
}

uint32_t Crc32Advance(uint32_t value, const uint8_t* bytes, size_t count) {
  for (; count >= 8; bytes += 8, count -= 8) {
    const uint32_t low = value ^ Load32(bytes);
    const uint32_t high = Load32(bytes + 4);
    value = SliceTables[6][low & 0xFF] ^ SliceTables[5][(low >> 8) & 0xFF] ^ SliceTables[4][(low >> 16) & 0xFF] ^
            SliceTables[3][low >> 24] ^ SliceTables[2][high & 0xFF] ^ SliceTables[1][(high >> 8) & 0xFF] ^
            SliceTables[0][(high >> 16) & 0xFF] ^ Crc32Table[high >> 24];
  }
  for (; count > 0; ++bytes, --count) value = Crc32Step(value, *bytes);
  return value;
}

void Crc32Update(const uint8_t* bytes, size_t count) { CrcRegister = Crc32Advance(CrcRegister, bytes, count); }

}  // namespace tsfx
