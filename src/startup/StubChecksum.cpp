#include "startup/StubChecksum.h"

#include <cstring>

#include "common/Crc32.h"
#include "startup/SfxConfig.h"

namespace tsfx {

namespace {

constexpr uint32_t MARKER_LENGTH = 8;
constexpr uint32_t STUB_CRC_LENGTH = 4;
constexpr uint32_t DOS_HEADER_SIZE = 64;
constexpr uint32_t NEW_HEADER_FIELD = 60;  // e_lfanew
// PE signature, file header and the optional header of a 32-bit image.
constexpr uint32_t PE_HEADERS_SIZE = 248;

uint32_t Little32(const uint8_t* at) {
  return at[0] | (at[1] << 8) | (at[2] << 16) | (static_cast<uint32_t>(at[3]) << 24);
}

// The position of the first whole copy of the marker that leaves room for the
// stubCrc field behind it; length when there is none.
uint32_t FindRecord(const uint8_t* image, uint32_t length, const uint8_t* marker) {
  const uint32_t recordHead = MARKER_LENGTH + STUB_CRC_LENGTH;
  for (uint32_t p = 0; p + recordHead <= length; ++p)
    if (image[p] == marker[0] && std::memcmp(image + p, marker, MARKER_LENGTH) == 0) return p;
  return length;
}

std::optional<uint64_t> ChecksumStart(const uint8_t* image, uint32_t length, bool afterHeaders) {
  if (!afterHeaders) return 0;
  if (length < DOS_HEADER_SIZE) return std::nullopt;
  return static_cast<uint64_t>(Little32(image + NEW_HEADER_FIELD)) + PE_HEADERS_SIZE;
}

}  // namespace

std::optional<uint32_t> StubChecksumOf(uint8_t* image, uint32_t length, const uint8_t* marker, bool afterHeaders) {
  const uint32_t record = FindRecord(image, length, marker);
  if (record == length) return std::nullopt;
  std::memset(image + record + sfxconfig::STUB_CRC, 0, STUB_CRC_LENGTH);
  const std::optional<uint64_t> start = ChecksumStart(image, length, afterHeaders);
  // A section table past the checksummed prefix is no package the builder makes.
  if (!start || *start > length) return std::nullopt;
  return ~Crc32Advance(0xFFFFFFFF, image + *start, length - *start);
}

}  // namespace tsfx
