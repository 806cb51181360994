// The checksum a stub verifies over the start of its package file, computed the
// same way by the stub and by the builder that seals it.
#pragma once

#include <cstdint>
#include <optional>

namespace tsfx {

// The CRC-32 of the first `length` bytes of a package (`image`, changed in place):
// the stubCrc field behind the first whole copy of `marker` reads as zero, and the
// sum starts at the file's start or, with afterHeaders, at its section table
// (e_lfanew + 248), leaving out headers a signing tool rewrites. Empty when no
// marker fits or that start lies past the end.
std::optional<uint32_t> StubChecksumOf(uint8_t* image, uint32_t length, const uint8_t* marker, bool afterHeaders);

}  // namespace tsfx
