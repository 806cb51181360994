// Placeholder bodies until this layer is written.
#include "codec/ZipDecryptor.h"

namespace tsfx {

void InitKeys(const char* password) {}
void UpdateKeys(uint8_t plain) {}
uint8_t DecryptByte() { return 0; }
void DecryptBuffer(uint8_t* bytes, uint32_t count) {}
bool CheckEncryptionHeader(const uint8_t* header) { return false; }
bool ReadEncryptionHeader() { return false; }

}  // namespace tsfx
