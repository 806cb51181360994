// Writes one entry: output buffer, progress, CRC-32, file times.
#pragma once

#include <cstdint>

namespace tsfx {

constexpr uint32_t PROGRESS_STEP = 65536;

bool ConfirmOverwrite();
void ExtractEntry();
// The sink's flush during an entry: progress, CRC-32, write and abort poll for
// one full piece, wherever it lies.
void FlushOutput(const uint8_t* piece);
void CreateOutputFile();
void SetOutputFileTime();

// BytesDone as a percentage of the package's total size.
unsigned ProgressPercent();

}  // namespace tsfx
