// The PE32 headers of a Windows stub: where its image ends in the file, the checks a
// stub must pass, and the PE checksum.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Bytes.h"
#include "Files.h"

namespace builder {

struct PeSection {
  std::string name;
  uint32_t rawOffset = 0;
  uint32_t rawSize = 0;
};

struct PeLayout {
  uint32_t peOffset = 0;      // e_lfanew
  uint32_t sectionTable = 0;  // file offset of the first section header
  std::vector<PeSection> sections;
  uint64_t imageFileEnd = 0;  // where the last section's raw data (or the headers) end
  uint32_t entryPoint = 0;
  uint32_t checkSumOffset = 0;
  uint32_t certificateOffset = 0;  // the security directory: a file offset and a size
  uint32_t certificateSize = 0;
};

bool IsPeImage(const uint8_t* data, uint64_t size);

// Refuses a file that is not a PE32 image with the 224-byte optional header the stub
// checksum assumes, or whose section table runs past its end.
PeLayout ReadPeLayout(const uint8_t* data, uint64_t size);

// Refuses a stub that is signed already or cut short inside its image; the payload
// goes after the image, where no section describes it.
void CheckStubImage(const PeLayout& layout, uint64_t fileSize);

// The section whose raw data holds the file offset, if any.
const PeSection* SectionAt(const PeLayout& layout, uint64_t offset);

// The PE checksum of the first `length` bytes of the file, its CheckSum field read as zero.
uint32_t PeChecksum(OutputFile& file, uint64_t length, uint32_t checkSumOffset);

}  // namespace builder
