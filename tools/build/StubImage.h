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

// The stub of that name (tsfx.exe or tsfx) beside the builder, as in a build,
// or in PREFIX/share/tsfx for a builder in PREFIX/bin, as installed.
std::string DefaultStubPath(const char* name);

std::optional<size_t> FindMarker(const uint8_t* data, size_t size);

// The completeMarker of a finished package; a bare stub holds 0.
constexpr uint16_t COMPLETE = 0xFFFF;

// Fills every field but stubCrc, which it sets to 0; the marker and the reserved bytes
// stay as the stub has them.
void WriteRecord(uint8_t* record, const tsfx::SfxConfigFields& fields);

// Makes the stub file a bare stub in place: its record holds the executable's own
// entry point and every other field 0, so that it runs as far as the complete-marker
// check. The build does this to the stubs it links.
void WriteBareStub(const std::string& path);

// The stub checksum as the stub computes it over `prefix` (the file up to stubLength),
// leaving `prefix` as it is. Empty when the stub could not compute it.
std::optional<uint32_t> StubChecksum(const uint8_t* prefix, uint32_t length, bool afterHeaders);

}  // namespace builder
