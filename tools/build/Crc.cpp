#include "Crc.h"

#include <libdeflate.h>

#include "common/Crc32.h"

namespace builder {

void EnsureCrc32Table() {
  static const bool built = (tsfx::BuildCrc32Table(), true);
  (void)built;
}

void Crc32::Add(const uint8_t* bytes, size_t count) { value_ = libdeflate_crc32(value_, bytes, count); }

uint32_t Crc32Of(const uint8_t* bytes, size_t count) { return libdeflate_crc32(0, bytes, count); }

}  // namespace builder
