// How much address space a running program's own image takes.
#pragma once

#include <string>

namespace drive {

// Prints, for the running program with this file name (e.g. big.exe), the
// address space its executable's image occupies and its peak working set:
// "image-base 0x...", "image-bytes N", "peak-working-set N". 0 when found.
int ShowImageMemory(const std::string& exeName);

}  // namespace drive
