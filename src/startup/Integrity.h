// Checks that run before the dialog opens.
#pragma once

#include <cstdint>

namespace tsfx {

void OpenAndCheckPackage();
void VerifyStubChecksum(uint32_t length, uint32_t expected, const volatile uint8_t* marker);
void CheckEndRecord();
bool CheckEntryPoint();

}  // namespace tsfx
