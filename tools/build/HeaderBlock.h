// The header strings block: five NUL-terminated texts that the stub reads at headerOffset.
#pragma once

#include <string>
#include <vector>

#include "Bytes.h"
#include "Options.h"
#include "ZipFormat.h"

namespace builder {

constexpr size_t HEADER_TEXT_COUNT = 5;
constexpr size_t HEADER_BLOCK_LIMIT = 1256;

// The five texts from the options; text 2 holds the program to start and its
// arguments, or nothing. Refuses a text over its limit or a block over
// HEADER_BLOCK_LIMIT.
Bytes MakeHeaderBlock(const HeaderTexts& texts);

// Refuses a program to start that the stub would refuse, or that is not a file
// of the archive the stub can start by the name it gets.
void CheckProgramToStart(const HeaderTexts& texts, const ZipArchive& archive);

// The texts of a block as the stub walks it; fewer than five when NULs are missing.
std::vector<std::string> SplitHeaderBlock(const Bytes& block);

}  // namespace builder
