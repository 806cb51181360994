// The stub a package starts from: its kind, its configuration record and the checksum
// the stub verifies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Bytes.h"
#include "PeImage.h"
#include "startup/SfxConfig.h"

namespace builder {

enum class StubKind { WINDOWS, ELF };

struct StubImage {
  StubKind kind = StubKind::WINDOWS;
  Bytes bytes;
  size_t recordOffset = 0;
  uint32_t entryPoint = 0;
  PeLayout pe;  // for a Windows stub
};

// Refuses a file that is neither a PE32 nor an ELF executable, or that does not hold
// the record's marker exactly once.
StubImage LoadStub(const std::string& path);

std::string DefaultStubPath();

// Where the payload begins: right after the stub, at the file alignment for Windows.
uint64_t PayloadStart(const StubImage& stub);

std::optional<size_t> FindMarker(const uint8_t* data, size_t size);

// Fills every field but stubCrc, which it sets to 0, and marks the package complete;
// the marker and the reserved bytes stay as the stub has them.
void WriteRecord(uint8_t* record, const tsfx::SfxConfigFields& fields);

// The stub checksum as the stub computes it over `prefix` (the file up to stubLength),
// leaving `prefix` as it is. Empty when the stub could not compute it.
std::optional<uint32_t> StubChecksum(const uint8_t* prefix, uint32_t length, bool afterHeaders);

}  // namespace builder
