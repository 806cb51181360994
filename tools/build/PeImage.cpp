#include "PeImage.h"

#include <algorithm>
#include <cstring>

namespace builder {

namespace {

constexpr uint32_t PE32_MAGIC = 0x10B;
constexpr uint32_t PE32_OPTIONAL_HEADER_SIZE = 224;
constexpr uint32_t SECTION_HEADER_SIZE = 40;
constexpr uint32_t SECURITY_DIRECTORY = 4;
constexpr uint32_t INITIALIZED_DATA_READ = 0x40000040;  // IMAGE_SCN_CNT_INITIALIZED_DATA | IMAGE_SCN_MEM_READ
constexpr char SECTION_NAME[8] = {'_', 't', 'e', 's', 's', 'e', 'l', '_'};

// Offsets inside the optional header.
constexpr uint32_t OPT_INITIALIZED_DATA = 8;
constexpr uint32_t OPT_ENTRY_POINT = 16;
constexpr uint32_t OPT_SECTION_ALIGNMENT = 32;
constexpr uint32_t OPT_FILE_ALIGNMENT = 36;
constexpr uint32_t OPT_SIZE_OF_IMAGE = 56;
constexpr uint32_t OPT_SIZE_OF_HEADERS = 60;
constexpr uint32_t OPT_CHECKSUM = 64;
constexpr uint32_t OPT_DIRECTORY_COUNT = 92;
constexpr uint32_t OPT_DIRECTORIES = 96;

bool IsPowerOfTwo(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

uint32_t OptionalHeader(const PeLayout& layout) { return layout.peOffset + 24; }

void Require(bool condition, const std::string& problem) {
  if (!condition) throw Refusal("stub: " + problem);
}

// End of the image and the lowest raw data offset, from the section headers.
void ScanSections(const Bytes& image, PeLayout& layout, uint32_t& firstRawData) {
  const uint32_t sizeOfHeaders = Get32(&image[OptionalHeader(layout) + OPT_SIZE_OF_HEADERS]);
  uint64_t imageEnd = std::max<uint64_t>(AlignUp(sizeOfHeaders, layout.sectionAlignment),
                                         Get32(&image[OptionalHeader(layout) + OPT_SIZE_OF_IMAGE]));
  firstRawData = sizeOfHeaders;
  for (uint32_t i = 0; i < layout.sectionCount; ++i) {
    const uint8_t* header = &image[layout.sectionTable + i * SECTION_HEADER_SIZE];
    const uint32_t extent = std::max(Get32(header + 8), Get32(header + 16));
    imageEnd = std::max<uint64_t>(imageEnd, AlignUp(uint64_t(Get32(header + 12)) + extent, layout.sectionAlignment));
    if (Get32(header + 16) != 0) firstRawData = std::min(firstRawData, Get32(header + 20));
  }
  Require(imageEnd <= 0xFFFFFFFFu, "the image is larger than 4 GiB");
  layout.imageEnd = static_cast<uint32_t>(imageEnd);
}

void CheckRoomForSection(const Bytes& image, const PeLayout& layout, uint32_t firstRawData) {
  const uint32_t start = layout.sectionTable + layout.sectionCount * SECTION_HEADER_SIZE;
  const uint32_t end = start + SECTION_HEADER_SIZE;
  Require(end <= firstRawData && end <= image.size() &&
              std::all_of(image.begin() + start, image.begin() + end, [](uint8_t b) { return b == 0; }),
          "no room for another section header before the first section's data");
}

}  // namespace

bool IsPeImage(const uint8_t* data, uint64_t size) { return size >= 64 && data[0] == 'M' && data[1] == 'Z'; }

PeLayout ReadPeLayout(const Bytes& image) {
  PeLayout layout;
  Require(image.size() >= 64, "too short for a DOS header");
  layout.peOffset = Get32(&image[0x3C]);
  const uint64_t optionalEnd = uint64_t(layout.peOffset) + 24 + PE32_OPTIONAL_HEADER_SIZE;
  Require(optionalEnd <= image.size() && std::memcmp(&image[layout.peOffset], "PE\0\0", 4) == 0,
          "an MZ file without a PE header");
  const uint32_t optional = OptionalHeader(layout);
  Require(Get16(&image[optional]) == PE32_MAGIC, "not a 32-bit (PE32) image");
  Require(Get16(&image[layout.peOffset + 20]) == PE32_OPTIONAL_HEADER_SIZE,
          "the optional header is not 224 bytes, so e_lfanew + 248 is not its section table");
  layout.sectionTable = optional + PE32_OPTIONAL_HEADER_SIZE;
  layout.sectionCount = Get16(&image[layout.peOffset + 6]);
  Require(layout.sectionTable + uint64_t(layout.sectionCount + 1) * SECTION_HEADER_SIZE <= image.size(),
          "the section table runs past the end of the file");
  layout.fileAlignment = Get32(&image[optional + OPT_FILE_ALIGNMENT]);
  layout.sectionAlignment = Get32(&image[optional + OPT_SECTION_ALIGNMENT]);
  Require(IsPowerOfTwo(layout.fileAlignment) && IsPowerOfTwo(layout.sectionAlignment), "bad alignment values");
  const uint32_t directories = Get32(&image[optional + OPT_DIRECTORY_COUNT]);
  Require(directories <= SECURITY_DIRECTORY ||
              Get32(&image[optional + OPT_DIRECTORIES + SECURITY_DIRECTORY * 8 + 4]) == 0,
          "it is signed already; sign the package instead");
  layout.entryPoint = Get32(&image[optional + OPT_ENTRY_POINT]);
  layout.checkSumOffset = optional + OPT_CHECKSUM;
  uint32_t firstRawData = 0;
  ScanSections(image, layout, firstRawData);
  CheckRoomForSection(image, layout, firstRawData);
  return layout;
}

void AddPayloadSection(Bytes& image, const PeLayout& layout, uint32_t fileOffset, uint32_t virtualSize,
                       uint32_t rawSize) {
  uint8_t* header = &image[layout.sectionTable + layout.sectionCount * SECTION_HEADER_SIZE];
  std::memcpy(header, SECTION_NAME, sizeof SECTION_NAME);
  Put32(header + 8, virtualSize);
  Put32(header + 12, layout.imageEnd);
  Put32(header + 16, rawSize);
  Put32(header + 20, rawSize ? fileOffset : 0);
  Put32(header + 36, INITIALIZED_DATA_READ);
  Put16(&image[layout.peOffset + 6], layout.sectionCount + 1u);
  const uint32_t optional = OptionalHeader(layout);
  const uint64_t imageSize = AlignUp(uint64_t(layout.imageEnd) + virtualSize, layout.sectionAlignment);
  if (imageSize > 0x80000000u) throw Refusal("the payload is too large for a Windows image (over 2 GiB)");
  Put32(&image[optional + OPT_SIZE_OF_IMAGE], static_cast<uint32_t>(imageSize));
  Put32(&image[optional + OPT_INITIALIZED_DATA], Get32(&image[optional + OPT_INITIALIZED_DATA]) + rawSize);
}

uint32_t PeChecksum(OutputFile& file, uint64_t length, uint32_t checkSumOffset) {
  static uint8_t buffer[1 << 16];
  uint64_t sum = 0;
  for (uint64_t offset = 0; offset < length; offset += sizeof buffer) {
    const size_t count = static_cast<size_t>(std::min<uint64_t>(sizeof buffer, length - offset));
    file.ReadAt(offset, buffer, count);
    for (size_t i = 0; i < count; i += 2) {
      const uint64_t at = offset + i;
      if (at >= checkSumOffset && at < checkSumOffset + 4) continue;
      sum += buffer[i] | (i + 1 < count ? buffer[i + 1] << 8 : 0);
      sum = (sum & 0xFFFF) + (sum >> 16);
    }
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint32_t>(sum + length);
}

}  // namespace builder
