// Disk sets: the archive cut into volumes, one per disk folder, laid out as the stub
// reads them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Package.h"

namespace builder {

// A record of the archive for the planner: its first `head` bytes stay whole on one
// volume; a volume may end after any of the `cuttable` bytes that follow them; the rest
// stays whole on one volume.
struct Piece {
  uint64_t length = 0;
  uint64_t head = 0;
  uint64_t cuttable = 0;
  std::string owner;  // for the refusal when it cannot be placed
};

// The archive offsets where each volume begins (the first is 0): every volume filled up
// to its capacity. A record cut across volumes is cut last where the rest of it is a
// multiple of four bytes long: a walk that skipped the entry reads the next volume four
// bytes at a time from its start and must meet the next record at one of those steps.
std::vector<uint64_t> PlanVolumes(const std::vector<Piece>& pieces, uint64_t firstCapacity, uint64_t capacity);

// Writes DIR/disk1, DIR/disk2, ... with the volume files, the package and the labels,
// and with --disk-images the floppy images DIR/disk1.img, ...
void WriteDiskSet(PackageJob& job);

}  // namespace builder
