// The configuration record compiled into the stub and filled in by the builder.
#pragma once

#include <cstdint>

namespace tsfx {

constexpr uint32_t SFX_CONFIG_SIZE = 58;

// Field offsets inside the record.
namespace sfxconfig {
constexpr uint32_t MARKER = 0;
constexpr uint32_t STUB_CRC = 8;
constexpr uint32_t STUB_LENGTH = 12;
constexpr uint32_t HEADER_OFFSET = 16;
constexpr uint32_t END_RECORD_OFFSET = 20;
constexpr uint32_t TOTAL_SIZE = 24;
constexpr uint32_t FLAGS = 28;
constexpr uint32_t COMPLETE_MARKER = 42;
constexpr uint32_t RESERVED_EIGHT = 44;
constexpr uint32_t ENTRY_POINT = 54;
}  // namespace sfxconfig

constexpr uint32_t SFXF_OVERWRITE = 0x2;
constexpr uint32_t SFXF_CUSTOM_CAPTION = 0x10;
constexpr uint32_t SFXF_ENCRYPTED = 0x100;
constexpr uint32_t SFXF_AUTO = 0x200;
constexpr uint32_t SFXF_CRC_AFTER_HEADERS = 0x800;
constexpr uint32_t SFXF_SPANNED = 0x1000;
constexpr uint32_t SFXF_EXE_VOLUMES = 0x8000;
constexpr uint32_t SFXF_INSTALL_VERB = 0x20000;
constexpr uint32_t SFXF_SETUP_TITLE = 0x40000;
constexpr uint32_t SFXF_PROMPT_CHOICE = 0x80000;
constexpr uint32_t SFXF_PROMPT_OKCANCEL = 0x100000;
// Header string 2 names a program to start after unzipping. A bit far from the
// others: packages in use carry bits such as 0x20, and text in string 2, that
// have always been ignored and must stay so.
constexpr uint32_t SFXF_POST_COMMAND = 0x1000000;

// The record's bytes as they stand in the running stub. Tests point this at a
// record of their own.
extern const volatile uint8_t* SfxConfig;

struct SfxConfigFields {
  uint32_t stubCrc = 0;
  uint32_t stubLength = 0;
  uint32_t headerOffset = 0;
  uint32_t endRecordOffset = 0;
  uint32_t totalSize = 0;
  uint32_t flags = 0;
  uint16_t completeMarker = 0;
  uint32_t entryPoint = 0;
};

// Decodes a little-endian record, given by its first (marker) byte.
SfxConfigFields DecodeSfxConfig(const volatile uint8_t* record);

// Decodes the record the stub runs with.
SfxConfigFields ReadSfxConfig();

inline bool HasFlag(uint32_t flag) { return (ReadSfxConfig().flags & flag) != 0; }

}  // namespace tsfx
