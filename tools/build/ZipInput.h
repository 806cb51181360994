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

// Every entry its central directory holds, each with the CRC-32 and sizes its data
// proves (warning where a header says otherwise). Refuses what the stub cannot extract:
// ZIP64, archives on several disks, methods other than stored and Deflate, strong
// encryption, local headers that name another entry or method, and data that nothing
// settles. An archive hidden in the comment and data the central directory does not
// reach are reported and left out.
InputArchive ReadInputArchive(const std::string& path);

}  // namespace builder
