// Disk sets: the archive cut into volumes, one per disk folder, laid out as the stub
// reads them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Package.h"

namespace builder {

// A stretch of the archive: a record part that must stay on one volume, or entry data
// that may continue on the next.
struct Piece {
  uint64_t length = 0;
  bool splittable = false;
  std::string owner;  // for the refusal when it cannot fit on any volume
};

// The archive offsets where each volume begins (the first is 0): every volume filled up
// to its capacity, a piece that must stay whole moved to the next volume.
std::vector<uint64_t> PlanVolumes(const std::vector<Piece>& pieces, uint64_t firstCapacity, uint64_t capacity);

// Writes DIR/disk1, DIR/disk2, ... with the volume files, the package and the labels.
void WriteDiskSet(PackageJob& job);

}  // namespace builder
