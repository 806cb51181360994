// Checks that run before the dialog opens.
#pragma once

#include <cstdint>

#include "common/Platform.h"

namespace tsfx {

// "Zip file is damaged, truncated, or has been changed ..."
constexpr int MSG_DAMAGED = 39;

// The input and output buffers: a little more than their working size.
constexpr uint32_t IO_BUFFER_ALLOCATION = 2068;

void OpenAndCheckPackage();
void VerifyStubChecksum(uint32_t length, uint32_t expected, const volatile uint8_t* marker);
void CheckEndRecord();
bool CheckEntryPoint();

}  // namespace tsfx
