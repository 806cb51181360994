#pragma once

namespace tsfx {

// Longest header strings block the reader accepts.
constexpr unsigned HEADER_BLOCK_LIMIT = 1256;

void ReadHeaderStrings();

}  // namespace tsfx
