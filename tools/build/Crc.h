// The CRC-32 of ZIP, with the stub's table and routine: the cipher's key schedule
// steps through the table, and entry data runs through the fast routine.
#pragma once

#include <cstddef>
#include <cstdint>

namespace builder {

// Builds the shared table once; the ZIP cipher steps through it as well.
void EnsureCrc32Table();

// A CRC-32 over several runs of bytes; independent of the stub's process-wide register.
class Crc32 {
 public:
  void Add(const uint8_t* bytes, size_t count);
  uint32_t Value() const { return value_; }

 private:
  uint32_t value_ = 0;
};

uint32_t Crc32Of(const uint8_t* bytes, size_t count);

}  // namespace builder
