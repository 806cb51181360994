// Writes the local records of an archive: each entry's header, its data (compressed,
// copied or encrypted on the way) and its data descriptor.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Files.h"
#include "ZipFormat.h"

namespace builder {

// Positions in the output file of one local record.
struct RecordLayout {
  uint64_t start = 0;      // the local header's signature
  uint64_t dataStart = 0;  // after the name, the extra field and any encryption header
  uint64_t dataEnd = 0;
  uint64_t end = 0;        // after the data descriptor, if there is one
};

class EntryWriter {
 public:
  // level: Deflate level for files (0 stores them); password: encrypt every file entry.
  EntryWriter(OutputFile& out, int level, std::optional<std::string> password);

  // Writes the record at the current position and completes the entry's fields.
  RecordLayout Write(ZipEntry& entry);

 private:
  RecordLayout WriteGivenData(ZipEntry& entry);
  RecordLayout WriteFromFile(ZipEntry& entry);
  std::optional<uint32_t> WriteDeflated(const ZipEntry& entry);
  uint32_t WriteStored(const ZipEntry& entry);

  OutputFile& out_;
  int level_;
  std::optional<std::string> password_;
};

}  // namespace builder
