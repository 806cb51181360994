/*
 * Reads the PE32 headers of a Windows stub into a PeLayout and computes the PE checksum of a file
 * built on it. ReadPeLayout checks each header's bounds before it reads from that header.
 * CheckStubImage and SectionAt work from the layout ReadPeLayout returns, and PeChecksum works
 * from its checkSumOffset. Every check throws a Refusal whose text starts with "stub: ".
 */
#include "PeImage.h"

#include <algorithm>
#include <cstring>

namespace builder {

namespace {

constexpr uint32_t PE32_MAGIC = 0x10B;
constexpr uint32_t PE32_OPTIONAL_HEADER_SIZE = 224;
constexpr uint32_t SECTION_HEADER_SIZE = 40;
constexpr uint32_t SECTION_NAME_SIZE = 8;
constexpr uint32_t SECURITY_DIRECTORY = 4;

// Offsets inside the optional header.
constexpr uint32_t OPT_ENTRY_POINT = 16;
constexpr uint32_t OPT_SIZE_OF_HEADERS = 60;
constexpr uint32_t OPT_CHECKSUM = 64;
constexpr uint32_t OPT_DIRECTORY_COUNT = 92;
constexpr uint32_t OPT_DIRECTORIES = 96;

void Require(bool condition, const std::string& problem) {
  if (!condition) throw Refusal("stub: " + problem);
}

// A section without raw data places no bytes in the file, so its offset is read as 0. Otherwise a
// nonzero offset with a size of 0 would push imageFileEnd past the image.
PeSection ReadSection(const uint8_t* header) {
  PeSection section;
  const char* name = reinterpret_cast<const char*>(header);
  section.name.assign(name, strnlen(name, SECTION_NAME_SIZE));
  section.rawSize = Get32(header + 16);
  section.rawOffset = section.rawSize ? Get32(header + 20) : 0;
  return section;
}

}  // namespace

bool IsPeImage(const uint8_t* data, uint64_t size) { return size >= 64 && data[0] == 'M' && data[1] == 'Z'; }

PeLayout ReadPeLayout(const uint8_t* data, uint64_t size) {
  PeLayout layout;
  Require(size >= 64, "too short for a DOS header");
  layout.peOffset = Get32(data + 0x3C);
  // The optional header follows the 4-byte "PE\0\0" signature and the 20-byte file header. For
  // example, an e_lfanew of 0x80 puts it at 0x98.
  const uint64_t optional = uint64_t(layout.peOffset) + 24;
  Require(optional + PE32_OPTIONAL_HEADER_SIZE <= size && std::memcmp(data + layout.peOffset, "PE\0\0", 4) == 0,
          "an MZ file without a PE header");
  Require(Get16(data + optional) == PE32_MAGIC, "not a 32-bit (PE32) image");
  // SizeOfOptionalHeader lies 16 bytes into the file header, and NumberOfSections lies 2 bytes
  // into it.
  Require(Get16(data + layout.peOffset + 20) == PE32_OPTIONAL_HEADER_SIZE,
          "the optional header is not 224 bytes, so e_lfanew + 248 is not its section table");
  layout.sectionTable = static_cast<uint32_t>(optional + PE32_OPTIONAL_HEADER_SIZE);
  const uint16_t sectionCount = Get16(data + layout.peOffset + 6);
  Require(layout.sectionTable + uint64_t(sectionCount) * SECTION_HEADER_SIZE <= size,
          "the section table runs past the end of the file");
  // Starting from SizeOfHeaders keeps the headers inside the image even when no section has raw
  // data.
  layout.imageFileEnd = Get32(data + optional + OPT_SIZE_OF_HEADERS);
  for (uint32_t i = 0; i < sectionCount; ++i) {
    layout.sections.push_back(ReadSection(data + layout.sectionTable + i * SECTION_HEADER_SIZE));
    const PeSection& section = layout.sections.back();
    layout.imageFileEnd = std::max(layout.imageFileEnd, uint64_t(section.rawOffset) + section.rawSize);
  }
  layout.entryPoint = Get32(data + optional + OPT_ENTRY_POINT);
  layout.checkSumOffset = static_cast<uint32_t>(optional + OPT_CHECKSUM);
  // The security directory is the fifth 8-byte data directory, holding an offset and a size. It is
  // read only when NumberOfRvaAndSizes lists it. It ends at byte 136 of the 224 bytes already
  // checked to fit, so the read stays inside the file.
  if (Get32(data + optional + OPT_DIRECTORY_COUNT) > SECURITY_DIRECTORY) {
    const uint8_t* security = data + optional + OPT_DIRECTORIES + SECURITY_DIRECTORY * 8;
    layout.certificateOffset = Get32(security);
    layout.certificateSize = Get32(security + 4);
  }
  return layout;
}

void CheckStubImage(const PeLayout& layout, uint64_t fileSize) {
  Require(layout.certificateSize == 0, "it is signed already; sign the package instead");
  Require(layout.imageFileEnd <= fileSize, "the file ends at " + Hex(fileSize) + ", inside its image (which ends at " +
                                               Hex(layout.imageFileEnd) + ")");
}

const PeSection* SectionAt(const PeLayout& layout, uint64_t offset) {
  for (const PeSection& section : layout.sections)
    if (offset >= section.rawOffset && offset < uint64_t(section.rawOffset) + section.rawSize) return &section;
  return nullptr;
}

uint32_t PeChecksum(OutputFile& file, uint64_t length, uint32_t checkSumOffset) {
  static uint8_t buffer[1 << 16];
  uint64_t sum = 0;
  for (uint64_t offset = 0; offset < length; offset += sizeof buffer) {
    const size_t count = static_cast<size_t>(std::min<uint64_t>(sizeof buffer, length - offset));
    file.ReadAt(offset, buffer, count);
    // Words are little-endian 16-bit values at even file offsets, because each read starts at a
    // multiple of 65536. An odd last byte counts with a high byte of zero. After each add the
    // carry is folded back: 0xFFFF + 0x0002 gives 0x10001, which folds to 0x0002.
    for (size_t i = 0; i < count; i += 2) {
      const uint64_t at = offset + i;
      if (at >= checkSumOffset && at < checkSumOffset + 4) continue;
      sum += buffer[i] | (i + 1 < count ? buffer[i + 1] << 8 : 0);
      sum = (sum & 0xFFFF) + (sum >> 16);
    }
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  // A last fold takes any remaining carry, and the file length is added to the 16-bit sum.
  return static_cast<uint32_t>(sum + length);
}

}  // namespace builder
