#include "codec/ZipDecryptor.h"

#include <cstring>

#include "archive/ArchiveSource.h"
#include "common/Crc32.h"
#include "common/State.h"

namespace tsfx {

namespace {

constexpr int READ_ERROR_ENCRYPTION_HEADER = 14;
constexpr uint16_t FLAG_DATA_DESCRIPTOR = 0x0008;

uint32_t key0 = 0;
uint32_t key1 = 0;
uint32_t key2 = 0;

}  // namespace

void InitKeys(const char* password) {
  key0 = 0x12345678;
  key1 = 0x23456789;
  key2 = 0x34567890;
  for (const char* at = password; *at; ++at) UpdateKeys(static_cast<uint8_t>(*at));
}

void UpdateKeys(uint8_t plain) {
  key0 = Crc32Step(key0, plain);
  key1 = (key1 + (key0 & 0xFF)) * 134775813u + 1;
  key2 = Crc32Step(key2, static_cast<uint8_t>(key1 >> 24));
}

uint8_t DecryptByte() {
  const uint32_t t = (key2 & 0xFFFF) | 2;
  return static_cast<uint8_t>((t * (t ^ 1)) >> 8);
}

// Runs once per input byte of every encrypted entry, so the key steps are
// kept in registers rather than going through the globals byte by byte.
void DecryptBuffer(uint8_t* bytes, uint32_t count) {
  uint32_t k0 = key0, k1 = key1, k2 = key2;
  for (uint8_t* end = bytes + count; bytes != end; ++bytes) {
    const uint32_t t = (k2 & 0xFFFF) | 2;
    const uint8_t plain = static_cast<uint8_t>(*bytes ^ static_cast<uint8_t>((t * (t ^ 1)) >> 8));
    *bytes = plain;
    k0 = Crc32Step(k0, plain);
    k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
    k2 = Crc32Step(k2, static_cast<uint8_t>(k1 >> 24));
  }
  key0 = k0;
  key1 = k1;
  key2 = k2;
}

bool CheckEncryptionHeader(const uint8_t* header) {
  InitKeys(Password);
  uint8_t plain[ENCRYPTION_HEADER_SIZE];
  std::memcpy(plain, header, sizeof plain);
  DecryptBuffer(plain, sizeof plain);
  // With a data descriptor the CRC is not known when the header is written,
  // so the writer checks against the modification time instead.
  const uint8_t check = (LocalHeader.flags & FLAG_DATA_DESCRIPTOR) ? static_cast<uint8_t>(LocalHeader.time >> 8)
                                                                    : static_cast<uint8_t>(LocalHeader.crc32 >> 24);
  return plain[ENCRYPTION_HEADER_SIZE - 1] == check;
}

bool ReadEncryptionHeader() {
  if (!Password) return false;
  // An entry too small to hold its header would have the count below wrap
  // and the refills read on into the records that follow.
  if (EntryRemaining < ENCRYPTION_HEADER_SIZE) ReportReadError(READ_ERROR_ENCRYPTION_HEADER);
  uint8_t header[ENCRYPTION_HEADER_SIZE];
  if (Port().Read(ArchiveHandle, header, sizeof header) != static_cast<int32_t>(sizeof header)) {
    ReportReadError(READ_ERROR_ENCRYPTION_HEADER);
  }
  EntryRemaining -= ENCRYPTION_HEADER_SIZE;
  return CheckEncryptionHeader(header);
}

}  // namespace tsfx
