#include "codec/ZipDecryptor.h"

#include <cstring>

#include "archive/ArchiveSource.h"
#include "archive/RecordWalker.h"
#include "codec/CipherKeys.h"
#include "common/State.h"

namespace tsfx {

namespace {

constexpr int READ_ERROR_ENCRYPTION_HEADER = 14;

CipherKeys ZipDecryptor{};

}  // namespace

void InitKeys(const char* password) {
  ZipDecryptor = INITIAL_CIPHER_KEYS;
  for (const char* at = password; *at; ++at) UpdateKeys(static_cast<uint8_t>(*at));
}

void UpdateKeys(uint8_t plain) { ZipDecryptor.Advance(plain); }

uint8_t DecryptByte() { return ZipDecryptor.Keystream(); }

void DecryptBuffer(uint8_t* bytes, uint32_t count) {
  // A local copy: the byte stores below could alias the process-wide keys and
  // would force them through memory on every byte.
  CipherKeys keys = ZipDecryptor;
  for (uint8_t* end = bytes + count; bytes != end; ++bytes) {
    const uint8_t plain = *bytes ^ keys.Keystream();
    *bytes = plain;
    keys.Advance(plain);
  }
  ZipDecryptor = keys;
}

bool CheckEncryptionHeader(const uint8_t* header) {
  InitKeys(Password);
  uint8_t plain[ENCRYPTION_HEADER_SIZE];
  std::memcpy(plain, header, sizeof plain);
  DecryptBuffer(plain, sizeof plain);
  // With a data descriptor the CRC is not known when the header is written,
  // so the writer checks against the modification time instead.
  const uint8_t check = (LocalHeader.flags & LOCAL_FLAG_DATA_DESCRIPTOR) ? static_cast<uint8_t>(LocalHeader.time >> 8)
                                                                    : static_cast<uint8_t>(LocalHeader.crc32 >> 24);
  return plain[ENCRYPTION_HEADER_SIZE - 1] == check;
}

bool ReadEncryptionHeader() {
  if (!Password) return false;
  // An entry too small to hold its header would have the count below wrap
  // and the refills read on into the records that follow.
  if (EntryRemaining < ENCRYPTION_HEADER_SIZE) ReportReadError(READ_ERROR_ENCRYPTION_HEADER);
  uint8_t header[ENCRYPTION_HEADER_SIZE];
  if (!ReadExactly(ArchiveHandle, header, sizeof header)) ReportReadError(READ_ERROR_ENCRYPTION_HEADER);
  EntryRemaining -= ENCRYPTION_HEADER_SIZE;
  return CheckEncryptionHeader(header);
}

}  // namespace tsfx
