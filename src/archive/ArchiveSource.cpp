// Placeholder bodies until this layer is written.
#include "archive/ArchiveSource.h"

namespace tsfx {

void OpenPackage() {}
uint16_t ReadVolumeNumber(const char* root) { return 0xFFFF; }
void SwitchVolume(uint16_t volume, bool exeExtension) {}
int32_t RefillInput() { return 0; }
int FetchByte(uint16_t* cell) { return 0; }
void ReadName(uint32_t count, char* buffer) {}
void ReportReadError(int code) { throw 0; }
void UseMemoryInput(const uint8_t* block, uint32_t length) {}

}  // namespace tsfx
