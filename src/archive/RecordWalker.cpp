// Placeholder bodies until this layer is written.
#include "archive/RecordWalker.h"

namespace tsfx {

void AssembleSignatureTable() {}
void WalkRecords() {}
void ProcessLocalEntry() {}
void SkipCentralEntry() {}
void ReadEndRecord() {}

}  // namespace tsfx
