// Little-endian fields of the records the stub reads.
#pragma once

#include <cstdint>

namespace tsfx {

template <typename Byte>
inline uint16_t Load16(const Byte* at) {
  return static_cast<uint16_t>(at[0] | at[1] << 8);
}

template <typename Byte>
inline uint32_t Load32(const Byte* at) {
  return Load16(at) | static_cast<uint32_t>(Load16(at + 2)) << 16;
}

}  // namespace tsfx
