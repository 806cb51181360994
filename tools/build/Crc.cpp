#include "Crc.h"

#include "common/Crc32.h"

namespace builder {

void EnsureCrc32Table() {
  static const bool built = (tsfx::BuildCrc32Table(), true);
  (void)built;
}

Crc32::Crc32() { EnsureCrc32Table(); }

void Crc32::Add(const uint8_t* bytes, size_t count) { running_ = tsfx::Crc32Advance(running_, bytes, count); }

}  // namespace builder
