#include "DiskSet.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "startup/SfxConfig.h"

namespace builder {

namespace {

namespace fs = std::filesystem;

constexpr size_t MAX_VOLUMES = 0xFFFF;

struct VolumePosition {
  uint16_t volume = 0;  // 0 for the first volume
  uint32_t offset = 0;  // in the volume file
};

class VolumeMap {
 public:
  VolumeMap(std::vector<uint64_t> starts, uint64_t firstVolumeOffset)
      : starts_(std::move(starts)), firstVolumeOffset_(firstVolumeOffset) {}

  VolumePosition Locate(uint64_t position) const {
    const size_t volume = std::upper_bound(starts_.begin(), starts_.end(), position) - starts_.begin() - 1;
    const uint64_t offset = position - starts_[volume] + (volume == 0 ? firstVolumeOffset_ : 0);
    return {static_cast<uint16_t>(volume), static_cast<uint32_t>(offset)};
  }

  size_t Count() const { return starts_.size(); }
  uint64_t Start(size_t volume) const { return starts_[volume]; }
  uint64_t End(size_t volume, uint64_t streamEnd) const {
    return volume + 1 < starts_.size() ? starts_[volume + 1] : streamEnd;
  }

 private:
  std::vector<uint64_t> starts_;
  uint64_t firstVolumeOffset_;
};

// Names on the disks: the package's base name with ".EXE" or ".ZIP", in the capitals the
// stub writes when it replaces the package's extension.
struct SetNames {
  std::string package;
  std::string volume;
};

SetNames NamesFor(const std::string& output, bool exeVolumes) {
  std::string base = fs::path(output).filename().string();
  if (const size_t dot = base.rfind('.'); dot != std::string::npos && dot > 0) base.resize(dot);
  if (base.empty() || base == "." || base == "..") throw Refusal("-o " + output + ": no name for the disk set's files");
  return {base + ".EXE", base + (exeVolumes ? ".EXE" : ".ZIP")};
}

// Checked before the archive is written, created only once the set is planned, so a
// refusal leaves no folders behind.
void CheckDiskDir(const std::string& dir) {
  std::error_code error;
  if (fs::exists(dir, error) && (!fs::is_directory(dir, error) || !fs::is_empty(dir, error)))
    throw Refusal("--disk-dir " + dir + ": not an empty folder; the disk set needs a fresh one");
}

void CreateDiskDir(const std::string& dir) {
  std::error_code error;
  fs::create_directories(dir, error);
  if (error) throw Refusal("--disk-dir " + dir + ": cannot create (" + error.message() + ")");
}

std::string DiskFolder(const std::string& dir, size_t volume) {
  const std::string folder = (fs::path(dir) / ("disk" + std::to_string(volume + 1))).string();
  std::error_code error;
  fs::create_directory(folder, error);
  if (error) throw Refusal(folder + ": cannot create (" + error.message() + ")");
  char label[32];
  std::snprintf(label, sizeof label, "PKBACK# %03zu\n", volume + 1);
  OutputFile labelFile(folder + "/.windows-label");
  labelFile.Write(reinterpret_cast<const uint8_t*>(label), std::strlen(label));
  labelFile.Commit(false);
  return folder;
}

std::vector<Piece> Pieces(const ZipArchive& archive, const std::vector<RecordLayout>& layouts, bool leadingMarker) {
  std::vector<Piece> pieces;
  if (leadingMarker) pieces.push_back({4, false, "the spanning marker"});
  for (size_t i = 0; i < layouts.size(); ++i) {
    const RecordLayout& record = layouts[i];
    const std::string owner = "entry " + Quoted(archive.entries[i].name);
    const uint64_t header = record.dataStart - record.start;
    const uint64_t data = record.dataEnd - record.dataStart;
    const uint64_t descriptor = record.end - record.dataEnd;
    // The walker seeks over a descriptor, so it must follow the data's last byte on its volume.
    if (descriptor == 0) {
      pieces.push_back({header, false, owner + ": its local header"});
      pieces.push_back({data, true, owner});
    } else if (data == 0) {
      pieces.push_back({header + descriptor, false, owner + ": its local header and data descriptor"});
    } else {
      pieces.push_back({header, false, owner + ": its local header"});
      pieces.push_back({data - 1, true, owner});
      pieces.push_back({1 + descriptor, false, owner + ": its data descriptor"});
    }
  }
  for (const ZipEntry& entry : archive.entries)
    pieces.push_back({CentralHeaderSize(entry), false, "entry " + Quoted(entry.name) + ": its central directory header"});
  pieces.push_back({END_RECORD_SIZE + archive.comment.size(), false, "the end of central directory record"});
  return pieces;
}

// The central directory with each entry's volume and offset, and the end record.
void WriteDirectory(const ZipArchive& archive, const std::vector<RecordLayout>& layouts, const VolumeMap& volumes,
                    OutputFile& stream) {
  const uint64_t directoryStart = stream.Position();
  const uint16_t lastVolume = static_cast<uint16_t>(volumes.Count() - 1);
  EndRecordFields end;
  for (size_t i = 0; i < layouts.size(); ++i) {
    if (volumes.Locate(stream.Position()).volume == lastVolume) ++end.entriesHere;
    const VolumePosition local = volumes.Locate(layouts[i].start);
    stream.Write(CentralHeader(archive.entries[i], local.volume, local.offset));
  }
  const VolumePosition directory = volumes.Locate(directoryStart);
  end.thisDisk = lastVolume;
  end.directoryDisk = directory.volume;
  end.entries = static_cast<uint16_t>(layouts.size());
  end.directorySize = static_cast<uint32_t>(stream.Position() - directoryStart);
  end.directoryOffset = directory.offset;
  stream.Write(EndRecord(end, archive.comment));
}

void CopyRange(OutputFile& from, uint64_t start, uint64_t end, OutputFile& to) {
  static uint8_t buffer[1 << 16];
  for (uint64_t at = start; at < end;) {
    const size_t count = static_cast<size_t>(std::min<uint64_t>(sizeof buffer, end - at));
    from.ReadAt(at, buffer, count);
    to.Write(buffer, count);
    at += count;
  }
}

class DiskSetWriter {
 public:
  explicit DiskSetWriter(PackageJob& job)
      : job_(job),
        exeVolumes_(job.flags & tsfx::SFXF_EXE_VOLUMES),
        names_(NamesFor(job.options.output, exeVolumes_)),
        prefix_(MakePrefix(job)) {}

  void Write() {
    CheckDiskDir(job_.options.diskDir);
    if (!exeVolumes_) {
      Bytes marker;
      Append32(marker, SIG_SPLIT);
      stream_.Write(marker);
    }
    const std::vector<RecordLayout> layouts = WriteEntries(job_, stream_);
    const VolumeMap volumes = PlanSet(layouts);
    WriteDirectory(job_.archive, layouts, volumes, stream_);
    CreateDiskDir(job_.options.diskDir);
    for (size_t volume = 0; volume < volumes.Count(); ++volume) {
      const std::string folder = DiskFolder(job_.options.diskDir, volume);
      const uint64_t start = volumes.Start(volume), end = volumes.End(volume, stream_.Position());
      if (volume == 0) WritePackage(folder, start, end);
      if (volume > 0 || !exeVolumes_) WriteVolume(folder + "/" + names_.volume, start, end);
    }
  }

 private:
  VolumeMap PlanSet(const std::vector<RecordLayout>& layouts) {
    const uint64_t span = job_.options.spanSize;
    const uint64_t firstOffset = exeVolumes_ ? prefix_.size() : 0;
    if (span <= firstOffset)
      throw Refusal("--span: volume 1 holds the package's stub and header strings, " + std::to_string(firstOffset) +
                    " bytes; give a larger size");
    std::vector<uint64_t> starts = PlanVolumes(Pieces(job_.archive, layouts, !exeVolumes_), span - firstOffset, span);
    if (starts.size() > MAX_VOLUMES)
      throw Refusal("--span: " + std::to_string(starts.size()) + " volumes; a disk set has at most " +
                    std::to_string(MAX_VOLUMES));
    return VolumeMap(std::move(starts), firstOffset);
  }

  // The package: with .ZIP volumes the stub and the header strings alone; with .EXE
  // volumes also the archive's first part.
  void WritePackage(const std::string& folder, uint64_t start, uint64_t end) {
    tsfx::SfxConfigFields fields;
    fields.stubLength = static_cast<uint32_t>(prefix_.size());
    fields.headerOffset = HeaderOffset(job_);
    fields.totalSize = TotalSize(job_.archive);
    fields.flags = job_.flags;
    SealPrefix(job_, prefix_, fields);
    const std::string path = folder + "/" + names_.package;
    OutputFile out(path);
    out.Write(prefix_);
    if (exeVolumes_) CopyRange(stream_, start, end, out);
    SealPeChecksum(job_, out, out.Position());
    Report(path, out.Position());
    out.Commit(true);
  }

  void WriteVolume(const std::string& path, uint64_t start, uint64_t end) {
    OutputFile out(path);
    CopyRange(stream_, start, end, out);
    Report(path, out.Position());
    out.Commit(exeVolumes_);
  }

  void Report(const std::string& path, uint64_t size) const {
    if (!job_.Quiet()) std::printf("wrote %s: %llu bytes\n", path.c_str(), static_cast<unsigned long long>(size));
  }

  PackageJob& job_;
  bool exeVolumes_;
  SetNames names_;
  Bytes prefix_;
  OutputFile stream_;
};

}  // namespace

std::vector<uint64_t> PlanVolumes(const std::vector<Piece>& pieces, uint64_t firstCapacity, uint64_t capacity) {
  std::vector<uint64_t> starts{0};
  uint64_t position = 0;
  for (const Piece& piece : pieces) {
    if (!piece.splittable && piece.length > capacity)
      throw Refusal(piece.owner + " needs " + std::to_string(piece.length) + " bytes on one volume; --span gives " +
                    std::to_string(capacity));
    uint64_t left = piece.length;
    while (left > 0) {
      const uint64_t room = (starts.size() == 1 ? firstCapacity : capacity) - (position - starts.back());
      const uint64_t taken = piece.splittable ? std::min(left, room) : (left <= room ? left : 0);
      position += taken;
      left -= taken;
      if (left > 0) starts.push_back(position);
    }
  }
  return starts;
}

void WriteDiskSet(PackageJob& job) { DiskSetWriter(job).Write(); }

}  // namespace builder
