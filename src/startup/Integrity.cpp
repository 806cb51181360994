// Placeholder bodies until this layer is written.
#include "startup/Integrity.h"

namespace tsfx {

void OpenAndCheckPackage() {}
void VerifyStubChecksum(uint32_t length, uint32_t expected, const volatile uint8_t* marker) {}
void CheckEndRecord() {}
bool CheckEntryPoint() { return true; }

}  // namespace tsfx
