// The ELF header of a console stub: the entry point the record must hold.
#pragma once

#include <cstdint>

namespace builder {

bool IsElfImage(const uint8_t* data, uint64_t size);

// e_entry of a little-endian ELF file; refuses a big-endian file and an entry point
// that does not fit the record's 32 bits.
uint32_t ElfEntryPoint(const uint8_t* data, uint64_t size);

}  // namespace builder
