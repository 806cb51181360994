// Writes a configuration record for code under test to read, as the builder
// fills one in a package.
#pragma once

#include <cstdint>
#include <cstring>

#include "startup/SfxConfig.h"
#include "startup/SfxConfigMarker.h"

namespace tsfx {

// Writes least significant byte first; for example, 0x12345678 becomes 78 56 34 12.
inline void PutLittleEndian32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The record is zeroed before the marker goes at its start, so any field not written stays zero.
// completeMarker is stored as two little-endian bytes, and RESERVED_EIGHT is set to 8 whatever the
// fields hold.
inline void EncodeSfxConfig(const SfxConfigFields& fields, uint8_t* record) {
  std::memset(record, 0, SFX_CONFIG_SIZE);
  std::memcpy(record, SFX_CONFIG_MARKER, sizeof SFX_CONFIG_MARKER);
  PutLittleEndian32(record + sfxconfig::STUB_CRC, fields.stubCrc);
  PutLittleEndian32(record + sfxconfig::STUB_LENGTH, fields.stubLength);
  PutLittleEndian32(record + sfxconfig::HEADER_OFFSET, fields.headerOffset);
  PutLittleEndian32(record + sfxconfig::END_RECORD_OFFSET, fields.endRecordOffset);
  PutLittleEndian32(record + sfxconfig::TOTAL_SIZE, fields.totalSize);
  PutLittleEndian32(record + sfxconfig::FLAGS, fields.flags);
  record[sfxconfig::COMPLETE_MARKER] = static_cast<uint8_t>(fields.completeMarker);
  record[sfxconfig::COMPLETE_MARKER + 1] = static_cast<uint8_t>(fields.completeMarker >> 8);
  record[sfxconfig::RESERVED_EIGHT] = 8;
  PutLittleEndian32(record + sfxconfig::ENTRY_POINT, fields.entryPoint);
}

}  // namespace tsfx
