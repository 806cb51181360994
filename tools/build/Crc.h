// The stub's own CRC-32 routine, for entry data and for the stub checksum.
#pragma once

#include <cstddef>
#include <cstdint>

namespace builder {

// Builds the shared table once; the ZIP cipher steps through it as well.
void EnsureCrc32Table();

// A CRC-32 over several runs of bytes; independent of the stub's process-wide register.
class Crc32 {
 public:
  Crc32();
  void Add(const uint8_t* bytes, size_t count);
  uint32_t Value() const { return ~running_; }

 private:
  uint32_t running_ = 0xFFFFFFFF;
};

}  // namespace builder
