// The PE32 headers of a Windows stub: checks, the payload section and the PE checksum.
#pragma once

#include <cstdint>

#include "Bytes.h"
#include "Files.h"

namespace builder {

struct PeLayout {
  uint32_t peOffset = 0;      // e_lfanew
  uint32_t sectionTable = 0;  // file offset of the first section header
  uint16_t sectionCount = 0;
  uint32_t fileAlignment = 0;
  uint32_t sectionAlignment = 0;
  uint32_t imageEnd = 0;      // first free, aligned virtual address
  uint32_t entryPoint = 0;
  uint32_t checkSumOffset = 0;
};

bool IsPeImage(const uint8_t* data, uint64_t size);

// Refuses a stub that is not a PE32 image with the 224-byte optional header the stub
// checksum assumes, one that is signed already, and one without room for one more
// section header.
PeLayout ReadPeLayout(const Bytes& image);

// Adds `_tessel_` as the last section: rawSize bytes of the file from fileOffset
// (both multiples of the file alignment), virtualSize bytes in memory.
void AddPayloadSection(Bytes& image, const PeLayout& layout, uint32_t fileOffset, uint32_t virtualSize,
                       uint32_t rawSize);

// The PE checksum of the first `length` bytes of the file, its CheckSum field read as zero.
uint32_t PeChecksum(OutputFile& file, uint64_t length, uint32_t checkSumOffset);

}  // namespace builder
