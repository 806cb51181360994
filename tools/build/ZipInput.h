// An existing archive taken as input (--zip): its entries as they stand, with any
// leading data dropped.
#pragma once

#include <memory>
#include <string>

#include "Files.h"
#include "ZipFormat.h"

namespace builder {

struct InputArchive {
  std::unique_ptr<MappedFile> file;  // the entries' storedData points into it
  ZipArchive archive;
};

// Refuses what the stub cannot extract: ZIP64, archives on several disks, methods other
// than stored and Deflate, strong encryption, and local headers that disagree with the
// central directory.
InputArchive ReadInputArchive(const std::string& path);

}  // namespace builder
