// Placeholder bodies until this layer is written.
#include "extract/OutputWriter.h"

namespace tsfx {

bool ConfirmOverwrite() { return true; }
void ExtractEntry() {}
void FlushOutput() {}
void CreateOutputFile() {}
void SetOutputFileTime() {}
void UseMemoryOutput(uint8_t* destination, uint32_t capacity) {}
unsigned ProgressPercent() { return 0; }

}  // namespace tsfx
