#include "Crc.h"

#include "common/Crc32.h"

namespace builder {

void EnsureCrc32Table() {
  static const bool built = (tsfx::BuildCrc32Table(), true);
  (void)built;
}

// The stub's own routine, which folds by carry-less multiplication where it can.
void Crc32::Add(const uint8_t* bytes, size_t count) {
  EnsureCrc32Table();  // the routine's fallback steps through tables derived from it
  value_ = ~tsfx::Crc32Advance(~value_, bytes, count);
}

uint32_t Crc32Of(const uint8_t* bytes, size_t count) {
  Crc32 crc;
  crc.Add(bytes, count);
  return crc.Value();
}

}  // namespace builder
