// The traditional PKWARE stream cipher.
#pragma once

#include <cstdint>

namespace tsfx {

constexpr uint32_t ENCRYPTION_HEADER_SIZE = 12;

void InitKeys(const char* password);
void UpdateKeys(uint8_t plain);
uint8_t DecryptByte();
void DecryptBuffer(uint8_t* bytes, uint32_t count);
bool CheckEncryptionHeader(const uint8_t* header);
bool ReadEncryptionHeader();

}  // namespace tsfx
