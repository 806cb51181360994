// Writes one entry: output buffer, progress, CRC-32, file times.
#pragma once

#include <cstdint>

namespace tsfx {

constexpr uint32_t PROGRESS_STEP = 65536;

bool ConfirmOverwrite();
void ExtractEntry();
void FlushOutput();
void CreateOutputFile();
void SetOutputFileTime();
// Output to memory: every byte lands contiguously at the destination, and
// nothing is written past its capacity.
void UseMemoryOutput(uint8_t* destination, uint32_t capacity);

// BytesDone as a percentage of the package's total size.
unsigned ProgressPercent();

}  // namespace tsfx
