// Files and folders taken as input: one entry each, in a reproducible order.
#pragma once

#include <string>
#include <vector>

#include "ZipFormat.h"

namespace builder {

struct FolderOptions {
  std::vector<std::string> excludes;  // fnmatch patterns on the stored names
  bool junkPaths = false;
};

// A folder PATH is stored as its own name and everything under it, PATH/. as only what
// it holds, a file as its name; folder contents in byte order of their names. The data
// is read later, from each entry's sourcePath.
std::vector<ZipEntry> CollectEntries(const std::vector<std::string>& paths, const FolderOptions& options);

// The DOS date (high 16 bits) and time of a file time, in local time, 2-second steps,
// clamped to 1980-01-01 .. 2107-12-31.
uint32_t DosDateTime(int64_t unixTime);

}  // namespace builder
