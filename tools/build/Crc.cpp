#include "Crc.h"

#include "common/Crc32.h"

namespace builder {

void EnsureCrc32Table() {
  static const bool built = (tsfx::BuildCrc32Table(), true);
  (void)built;
}

Crc32::Crc32() { EnsureCrc32Table(); }

void Crc32::Add(const uint8_t* bytes, size_t count) {
  tsfx::CrcRegister = running_;
  tsfx::Crc32Update(bytes, count);
  running_ = tsfx::CrcRegister;
}

uint32_t Crc32Of(const uint8_t* bytes, size_t count) {
  Crc32 crc;
  crc.Add(bytes, count);
  return crc.Value();
}

}  // namespace builder
