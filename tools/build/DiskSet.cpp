#include "DiskSet.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#include "System.h"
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
  std::string base = sys::TextOf(sys::PathOf(output).filename());
  if (const size_t dot = base.rfind('.'); dot != std::string::npos && dot > 0) base.resize(dot);
  if (base.empty() || base == "." || base == "..") throw Refusal("-o " + output + ": no name for the disk set's files");
  return {base + ".EXE", base + (exeVolumes ? ".EXE" : ".ZIP")};
}

// Checked before the archive is written, created only once the set is planned, so a
// refusal leaves no folders behind.
void CheckDiskDir(const std::string& dir) {
  std::error_code error;
  const fs::path folder = sys::PathOf(dir);
  if (fs::exists(folder, error) && (!fs::is_directory(folder, error) || !fs::is_empty(folder, error)))
    throw Refusal("--disk-dir " + dir + ": not an empty folder; the disk set needs a fresh one");
}

void CreateDiskDir(const std::string& dir) {
  std::error_code error;
  fs::create_directories(sys::PathOf(dir), error);
  if (error) throw Refusal("--disk-dir " + dir + ": cannot create (" + error.message() + ")");
}

std::string DiskFolder(const std::string& dir, size_t volume) {
  const std::string folder = sys::TextOf(sys::PathOf(dir) / ("disk" + std::to_string(volume + 1)));
  std::error_code error;
  fs::create_directory(sys::PathOf(folder), error);
  if (error) throw Refusal(folder + ": cannot create (" + error.message() + ")");
  char label[32];
  std::snprintf(label, sizeof label, "PKBACK# %03zu\n", volume + 1);
  OutputFile labelFile(folder + "/.windows-label");
  labelFile.Write(reinterpret_cast<const uint8_t*>(label), std::strlen(label));
  labelFile.Commit(false);
  return folder;
}

// An entry's data and data descriptor: what a walk that skips the entry passes over.
struct Body {
  uint64_t start = 0;
  uint64_t end = 0;
  std::string owner;
};

std::vector<Piece> Pieces(const ZipArchive& archive, const std::vector<RecordLayout>& layouts, bool leadingMarker,
                          std::vector<Body>& bodies) {
  std::vector<Piece> pieces;
  if (leadingMarker) pieces.push_back({4, 4, 0, "the spanning marker"});
  for (size_t i = 0; i < layouts.size(); ++i) {
    const RecordLayout& record = layouts[i];
    const std::string owner = "entry " + Quoted(archive.entries[i].name);
    const uint64_t header = record.dataStart - record.start;
    const uint64_t data = record.dataEnd - record.dataStart;
    const uint64_t descriptor = record.end - record.dataEnd;
    // The walker seeks over a descriptor, so it must follow the data's last byte on its volume.
    const uint64_t cuttable = descriptor && data ? data - 1 : data;
    pieces.push_back({record.end - record.start, header, cuttable, owner});
    if (data) bodies.push_back({record.dataStart, record.end, owner});
  }
  for (const ZipEntry& entry : archive.entries) {
    const uint64_t size = CentralHeaderSize(entry);
    pieces.push_back({size, size, 0, "entry " + Quoted(entry.name) + ": its central directory header"});
  }
  const uint64_t end = END_RECORD_SIZE + archive.comment.size();
  pieces.push_back({end, end, 0, "the end of central directory record"});
  return pieces;
}

// A word at which the stub's walk stops: it takes it for a record of its own.
bool IsWalkedRecordSignature(uint32_t word) {
  return word == SIG_LOCAL_HEADER || word == SIG_CENTRAL_HEADER || word == SIG_END_RECORD;
}

// Checked before anything is written, so that a missing tool leaves no half-made set.
void RequireTool(const std::string& name) {
  if (!sys::OnSearchPath(name)) throw Refusal("--disk-images: " + name + " is not on the PATH; install mtools");
}

// Runs one of the mtools; refuses when it cannot be run or fails.
void RunTool(const std::vector<std::string>& arguments) {
  const int status = sys::RunProgram(arguments);
  if (status < 0)
    throw Refusal("--disk-images: cannot run " + arguments[0] + " (" + sys::LastError() + "); install mtools");
  if (status != 0) throw Refusal("--disk-images: " + arguments[0] + " failed for " + arguments[2]);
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
    std::vector<Body> bodies;
    const std::vector<Piece> pieces = Pieces(job_.archive, layouts, !exeVolumes_, bodies);
    const VolumeMap volumes = PlanSet(pieces);
    WriteDirectory(job_.archive, layouts, volumes, stream_);
    WarnAboutSignaturesInContinuations(bodies, volumes);
    if (job_.options.diskImages)
      for (const char* tool : {"mformat", "mcopy"}) RequireTool(tool);
    CreateDiskDir(job_.options.diskDir);
    std::vector<std::string> folders;
    for (size_t volume = 0; volume < volumes.Count(); ++volume) {
      folders.push_back(DiskFolder(job_.options.diskDir, volume));
      const uint64_t start = volumes.Start(volume), end = volumes.End(volume, stream_.Position());
      if (volume == 0) WritePackage(folders.back(), start, end);
      if (volume > 0 || !exeVolumes_) WriteVolume(folders.back() + "/" + names_.volume, start, end);
    }
    if (job_.options.diskImages) WriteImages(folders);
  }

 private:
  // Disk 1 holds the package and volume 1 within the span: with .ZIP volumes two files,
  // each taking whole clusters; with .EXE volumes one.
  VolumeMap PlanSet(const std::vector<Piece>& pieces) const {
    const uint64_t span = job_.options.spanSize;
    const uint64_t firstOffset = exeVolumes_ ? prefix_.size() : 0;
    const uint64_t packageRoom = exeVolumes_ ? prefix_.size() : AlignUp(prefix_.size(), job_.options.disk.cluster);
    if (span <= packageRoom)
      throw Refusal("--span: disk 1 holds the package " + names_.package + " (" + std::to_string(packageRoom) +
                    " bytes on the disk) and volume 1 within " + std::to_string(span) + " bytes; give a larger size");
    std::vector<uint64_t> starts = PlanVolumes(pieces, span - packageRoom, span);
    if (starts.size() > MAX_VOLUMES)
      throw Refusal("--span: " + std::to_string(starts.size()) + " volumes; a disk set has at most " +
                    std::to_string(MAX_VOLUMES));
    return VolumeMap(std::move(starts), firstOffset);
  }

  // Where a skipped entry continues on another volume, the walk reads that volume four
  // bytes at a time; a record signature among those words would stop it there. Nothing
  // in the layout can move such a word, so the maker is told.
  void WarnAboutSignaturesInContinuations(const std::vector<Body>& bodies, const VolumeMap& volumes) {
    for (const Body& body : bodies) {
      for (size_t volume = 1; volume < volumes.Count(); ++volume) {
        const uint64_t start = volumes.Start(volume);
        if (start < body.start || start >= body.end) continue;
        if (const std::optional<uint64_t> found = SignatureWordIn(start, std::min(body.end, volumes.End(volume, body.end))))
          Warn(body.owner + ": its data on disk " + std::to_string(volume + 1) + " holds a ZIP record signature at " +
               "offset " + std::to_string(*found - start) + ", where the stub, having skipped the entry (No at the " +
               "overwrite question), looks for the next record: that walk would stop there");
      }
    }
  }

  std::optional<uint64_t> SignatureWordIn(uint64_t from, uint64_t to) {
    uint8_t words[1 << 16];
    for (uint64_t at = from; at + 4 <= to;) {
      const size_t count = static_cast<size_t>(std::min<uint64_t>(sizeof words, (to - at) / 4 * 4));
      stream_.ReadAt(at, words, count);
      for (size_t i = 0; i < count; i += 4)
        if (IsWalkedRecordSignature(Get32(words + i))) return at + i;
      at += count;
    }
    return std::nullopt;
  }

  // Each disk as a formatted floppy image under its volume label, holding its files.
  void WriteImages(const std::vector<std::string>& folders) const {
    for (size_t volume = 0; volume < folders.size(); ++volume) {
      const std::string image = folders[volume] + ".img";
      char label[32];
      std::snprintf(label, sizeof label, "PKBACK# %03zu", volume + 1);
      RunTool({"mformat", "-C", "-i", image, "-f", std::to_string(job_.options.disk.floppyKilobytes), "-v", label, "::"});
      const std::vector<std::string> names =
          volume == 0 && !exeVolumes_ ? std::vector{names_.package, names_.volume} : std::vector{names_.volume};
      for (const std::string& name : names) RunTool({"mcopy", "-i", image, folders[volume] + "/" + name, "::" + name});
      if (!job_.Quiet()) std::printf("wrote %s: a %d KiB floppy labelled %s\n", image.c_str(),
                                     job_.options.disk.floppyKilobytes, label);
    }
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

namespace {

class VolumePlan {
 public:
  VolumePlan(uint64_t firstCapacity, uint64_t capacity) : firstCapacity_(firstCapacity), capacity_(capacity) {}

  void Place(const Piece& piece) {
    const uint64_t tail = piece.length - piece.head - piece.cuttable;
    if (std::max(piece.head, tail) > capacity_)
      throw Refusal(piece.owner + " needs " + std::to_string(std::max(piece.head, tail)) +
                    " bytes on one volume; --span gives " + std::to_string(capacity_));
    const uint64_t start = position_;
    position_ += piece.length;
    if (position_ <= VolumeEnd()) return;
    if (piece.cuttable > 0 && start + piece.head <= VolumeEnd() && Cut(piece, start)) return;
    // The whole record begins the next volume.
    if (starts_.size() == 1 && start == 0)
      throw Refusal("--span: volume 1 has room for " + std::to_string(firstCapacity_) + " bytes, too few for " +
                    piece.owner + "; give a larger size");
    if (starts_.back() != start) starts_.push_back(start);
    if (position_ > VolumeEnd() && !Cut(piece, start))
      throw Refusal(piece.owner + ": --span " + std::to_string(capacity_) + " leaves no place to cut it");
  }

  std::vector<uint64_t> Starts() const { return starts_; }

 private:
  uint64_t VolumeEnd() const { return starts_.back() + (starts_.size() == 1 ? firstCapacity_ : capacity_); }

  // Ends volumes inside the record's cuttable bytes, the last cut leaving a multiple of
  // four bytes; false, with no cut made, when no such cut exists. A volume that begins
  // inside the record holds four bytes at least: the walk reads a whole word there.
  bool Cut(const Piece& piece, uint64_t start) {
    const size_t made = starts_.size();
    const uint64_t end = start + piece.length, cutLimit = start + piece.head + piece.cuttable;
    uint64_t at = start + piece.head;
    bool cut = false;
    while (end > VolumeEnd() || (cut && (end - at) % 4 != 0)) {
      uint64_t next;
      if (end <= VolumeEnd()) {
        // A short volume makes the rest a multiple of four, or ends with the record.
        next = at + 4 + (end - at) % 4;
        if (next >= end && end - at >= 4) {
          starts_.push_back(end);
          return true;
        }
      } else {
        const uint64_t latest = std::min(VolumeEnd(), cutLimit);
        const uint64_t aligned = latest - (4 - (end - latest) % 4) % 4;
        const bool last = end - aligned <= capacity_ && aligned >= at && !(cut && aligned < at + 4);
        next = last ? aligned : latest;
      }
      if (next > cutLimit || (cut && next < at + 4)) {
        starts_.resize(made);
        return false;
      }
      starts_.push_back(at = next);
      cut = true;
    }
    return true;
  }

  uint64_t firstCapacity_;
  uint64_t capacity_;
  std::vector<uint64_t> starts_{0};
  uint64_t position_ = 0;
};

}  // namespace

std::vector<uint64_t> PlanVolumes(const std::vector<Piece>& pieces, uint64_t firstCapacity, uint64_t capacity) {
  VolumePlan plan(firstCapacity, capacity);
  for (const Piece& piece : pieces) plan.Place(piece);
  return plan.Starts();
}

void WriteDiskSet(PackageJob& job) { DiskSetWriter(job).Write(); }

}  // namespace builder
