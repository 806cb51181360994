// The one reader of archive bytes: the package file or the volume files of a
// disk set, the 2048-byte input buffer, and the read-error report.
#pragma once

#include <cstdint>

#include "common/State.h"

namespace tsfx {

void OpenPackage();

// The disk-set volume number of the disk in the drive, or NO_VOLUME.
uint16_t ReadVolumeNumber(const char* root);

// Makes sure the wanted volume is in the drive and opens its volume file.
void SwitchVolume(uint16_t volume, bool exeExtension);

int32_t RefillInput();

// The refill half of FetchByte, kept out of line so that the per-byte path
// inlines into the inflater and the stored copy.
int FetchAfterRefill(uint16_t* cell);

// Stores the next data byte in the cell and returns 8, or returns 0 at the end
// of the entry's data.
inline int FetchByte(uint16_t* cell) {
  if (InputCount-- == 0) return FetchAfterRefill(cell);
  *cell = *InputCursor++;
  return 8;
}

// True when the read delivered all count bytes.
bool ReadExactly(FileHandle file, void* buffer, uint32_t count);

// Reads exactly count bytes of a name and terminates it; read error 1 otherwise.
void ReadName(uint32_t count, char* buffer);

[[noreturn]] void ReportReadError(int code);

void UseMemoryInput(const uint8_t* block, uint32_t length);

// Moves a file to an offset from its start; false unless it landed exactly there.
bool SeekFromStart(FileHandle file, uint32_t offset);

}  // namespace tsfx
