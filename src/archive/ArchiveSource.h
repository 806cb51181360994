// The one reader of archive bytes: the package file or the volume files of a
// disk set, the 2048-byte input buffer, and the read-error report.
#pragma once

#include <cstdint>

#include "common/ByteStream.h"
#include "common/State.h"

namespace tsfx {

void OpenPackage();

// The disk-set volume number of the disk in the drive, or NO_VOLUME.
uint16_t ReadVolumeNumber(const char* root);

// Makes sure the wanted volume is in the drive and opens its volume file.
void SwitchVolume(uint16_t volume, bool exeExtension);

// Reads the next chunk of the entry's data into the input buffer, decrypted.
int32_t RefillInput();

// Points the byte source at the current entry's data: the first fetch refills.
void UseArchiveInput();

// True when the read delivered all count bytes.
bool ReadExactly(FileHandle file, void* buffer, uint32_t count);

// Reads exactly count bytes of a name and terminates it; read error 1 otherwise.
void ReadName(uint32_t count, char* buffer);

[[noreturn]] void ReportReadError(int code);

// Moves a file to an offset from its start; false unless it landed exactly there.
bool SeekFromStart(FileHandle file, uint32_t offset);

}  // namespace tsfx
