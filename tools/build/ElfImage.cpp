/*
 * Reads the entry point a console stub's ELF header gives. IsElfImage tests only the four magic
 * bytes; ElfEntryPoint checks class and byte order before reading e_entry, then narrows it to 32
 * bits or refuses.
 */
#include "ElfImage.h"

#include <cstring>

#include "Bytes.h"

namespace builder {

namespace {

constexpr uint8_t ELF_CLASS_32 = 1;
constexpr uint8_t ELF_CLASS_64 = 2;
constexpr uint8_t ELF_LITTLE_ENDIAN = 1;
constexpr size_t ENTRY_OFFSET = 24;

}  // namespace

bool IsElfImage(const uint8_t* data, uint64_t size) { return size >= 4 && std::memcmp(data, "\x7F" "ELF", 4) == 0; }

uint32_t ElfEntryPoint(const uint8_t* data, uint64_t size) {
  const uint8_t elfClass = size > 4 ? data[4] : 0;
  if (size < 64 || (elfClass != ELF_CLASS_32 && elfClass != ELF_CLASS_64) || data[5] != ELF_LITTLE_ENDIAN)
    throw Refusal("stub: not a little-endian 32- or 64-bit ELF file");
  // e_entry sits at byte 24 in both classes; only its width differs, 4 bytes in a 32-bit file and
  // 8 in a 64-bit one.
  const uint64_t entry = elfClass == ELF_CLASS_32 ? Get32(data + ENTRY_OFFSET) : Get64(data + ENTRY_OFFSET);
  if (entry > 0xFFFFFFFFu) throw Refusal("stub: the entry point " + Hex(entry) + " does not fit in 32 bits");
  return static_cast<uint32_t>(entry);
}

}  // namespace builder
