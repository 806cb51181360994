// The header strings block: five NUL-terminated texts that the stub reads at headerOffset.
#pragma once

#include <string>
#include <vector>

#include "Bytes.h"
#include "Options.h"

namespace builder {

constexpr size_t HEADER_TEXT_COUNT = 5;
constexpr size_t HEADER_BLOCK_LIMIT = 1256;

// Texts 1, 3, 4 and 5 from the options, text 2 empty. Refuses a text over its limit
// or a block over HEADER_BLOCK_LIMIT.
Bytes MakeHeaderBlock(const HeaderTexts& texts);

// The texts of a block as the stub walks it; fewer than five when NULs are missing.
std::vector<std::string> SplitHeaderBlock(const Bytes& block);

}  // namespace builder
