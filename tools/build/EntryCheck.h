// An input archive's entry checked against its data: the CRC-32 and the sizes a
// package records are the ones the data proves, or the builder refuses the entry.
#pragma once

#include <cstdint>
#include <optional>

#include "ZipFormat.h"

namespace builder {

// What one header says about an entry's data. A local header whose entry has a data
// descriptor may leave a field 0; such a field says nothing.
struct Claims {
  const char* source = "";
  std::optional<uint32_t> crc;
  std::optional<uint32_t> compressedSize;
  std::optional<uint32_t> uncompressedSize;
};

// An input entry as its archive gives it.
struct InputRecord {
  ZipEntry* entry = nullptr;  // the central directory's fields in; the settled ones out
  Claims central;
  Claims local;
  uint16_t localFlags = 0;
  uint16_t localTime = 0;
  const uint8_t* data = nullptr;  // right after the local header (an encryption header included)
  uint64_t room = 0;              // bytes from `data` to the next record or the central directory
};

// Decodes the entry's data (an encrypted entry: checks what its place in the archive
// shows), sets the entry's CRC-32 and sizes to what the data proves, warns about each
// header that says otherwise, and refuses where nothing settles a field. Returns the
// record's length from `data`: the data and any data descriptor.
uint64_t SettleEntry(InputRecord& record);

}  // namespace builder
