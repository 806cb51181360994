#include "common/Crc32.h"

namespace tsfx {

uint32_t Crc32Table[256];
uint32_t CrcRegister;

void BuildCrc32Table() {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t value = i;
    for (int step = 0; step < 8; ++step) value = (value & 1) ? (value >> 1) ^ 0xEDB88320u : value >> 1;
    Crc32Table[i] = value;
  }
}

void Crc32Update(const uint8_t* bytes, size_t count) {
  uint32_t value = CrcRegister;
  for (size_t i = 0; i < count; ++i) value = Crc32Step(value, bytes[i]);
  CrcRegister = value;
}

}  // namespace tsfx
