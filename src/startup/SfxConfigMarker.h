// The record's marker, for the builder and the tests only: the stub must hold
// these bytes once, in its record, or the stub checksum zeroes the wrong field.
#pragma once

#include <cstdint>

namespace tsfx {

inline constexpr uint8_t SFX_CONFIG_MARKER[8] = {'T', 'S', 'X', 0x01, 's', 'f', 'x', 0x02};

}  // namespace tsfx
