// The header strings block at the start of the payload.
#pragma once

#include <cstdint>

namespace tsfx {

// Longest header strings block the reader accepts.
constexpr uint32_t HEADER_BLOCK_LIMIT = 1256;
// The block that holds the start-up message.
constexpr uint32_t STARTUP_MESSAGE_SIZE = 514;

// Reads the five texts into UnzipFolder, PostCommand and PostParameters (with
// SFXF_POST_COMMAND), StartupMessage, CaptionText and InfoText; a block that
// does not fit them is refused as a corrupt header.
void ReadHeaderStrings();

}  // namespace tsfx
