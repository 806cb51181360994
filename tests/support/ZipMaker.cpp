/*
 * Builds zip archives byte by byte for tests. Each Add appends a local header, name, extra field,
 * data and trailer to bytes, and keeps a matching central record that Finish later emits along
 * with the end record. The extraction fixture places such an archive behind a stub as the package,
 * runs an extraction and inspects what it left. DiskDrive swaps spanned volumes in whenever a box
 * names a disk.
 */
#include "ZipMaker.h"

#include <zlib.h>

#include <cstring>

#include "archive/ArchiveSource.h"
#include "common/State.h"
#include "common/Text.h"
#include "startup/SfxConfig.h"
#include "ui/ExtractionRun.h"

namespace tsfx {

Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Window bits of -15 produce raw deflate data with no zlib header or trailer. A single Z_FINISH
// call into a deflateBound-sized buffer compresses everything, and the result is trimmed to
// total_out.
Bytes RawDeflate(const Bytes& data) {
  z_stream stream{};
  deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&stream, static_cast<uLong>(data.size())) + 16);
  stream.next_in = const_cast<Bytef*>(data.data());
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Starting from 0 gives the standard zip CRC-32 of the data.
uint32_t CrcOf(const Bytes& data) {
  return static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
}

void Put16(Bytes& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

void Put32(Bytes& out, uint32_t value) {
  Put16(out, static_cast<uint16_t>(value));
  Put16(out, static_cast<uint16_t>(value >> 16));
}

ZipMaker& ZipMaker::Add(const ZipEntry& entry) {
  // Explicit data overrides everything; otherwise method 8 deflates content, and any other method
  // stores it unchanged. The CRC and uncompressed size still come from content, so overrides can
  // build mismatched headers on purpose.
  const Bytes data = entry.data ? *entry.data : entry.method == 8 ? RawDeflate(entry.content) : entry.content;
  Bytes fields;  // from the version needed to the extra field length
  Put16(fields, 20);
  Put16(fields, entry.flags);
  Put16(fields, entry.method);
  Put16(fields, entry.time);
  Put16(fields, entry.date);
  Put32(fields, entry.crc.value_or(CrcOf(entry.content)));
  Put32(fields, entry.compressedSize.value_or(static_cast<uint32_t>(data.size())));
  Put32(fields, entry.uncompressedSize.value_or(static_cast<uint32_t>(entry.content.size())));
  Put16(fields, static_cast<uint16_t>(entry.name.size()));
  Put16(fields, static_cast<uint16_t>(entry.extra.size()));

  Central record;
  Put16(record.header, 20);
  // The central header starts with "version made by" 20 and reuses the local fields up to the name
  // length. The extra length is written as 0, so central records never carry the extra field. The
  // local-header offset is bytes.size() before this entry's signature, which is where the entry
  // begins.
  record.header.insert(record.header.end(), fields.begin(), fields.end() - 2);
  Put16(record.header, 0);  // extra field length
  Put16(record.header, 0);  // comment length
  Put16(record.header, 0);  // disk number start
  Put16(record.header, 0);  // internal attributes
  Put32(record.header, 0);  // external attributes
  Put32(record.header, static_cast<uint32_t>(bytes.size()));
  record.header.insert(record.header.end(), entry.name.begin(), entry.name.end());
  central.push_back(record);

  Signature(LOCAL_SIGNATURE);
  Raw(fields);
  Raw(ToBytes(entry.name));
  Raw(entry.extra);
  // The offset recorded is where the entry's data starts, after the name and the extra field.
  dataOffsets.push_back(bytes.size());
  Raw(data);
  // The trailer follows the data but is not counted in the compressed size.
  return Raw(entry.trailer);
}

ZipEntry Entry(const std::string& name, const std::string& content, uint16_t method) {
  ZipEntry entry;
  entry.name = name;
  entry.content = ToBytes(content);
  entry.method = method;
  return entry;
}

ZipMaker& ZipMaker::Stored(const std::string& name, const std::string& content) { return Add(Entry(name, content)); }

ZipMaker& ZipMaker::Deflated(const std::string& name, const std::string& content) {
  return Add(Entry(name, content, 8));
}

// A directory is an empty stored entry; whether it looks like a folder depends only on the name
// given.
ZipMaker& ZipMaker::Directory(const std::string& name) { return Add(Entry(name, "")); }

ZipMaker& ZipMaker::Raw(const Bytes& more) {
  bytes.insert(bytes.end(), more.begin(), more.end());
  return *this;
}

ZipMaker& ZipMaker::Signature(uint32_t signature) {
  Put32(bytes, signature);
  return *this;
}

ZipMaker& ZipMaker::Finish(const std::string& comment) {
  // The central directory starts at start. For example, two entries with 5-byte names give 46+5
  // bytes each, so size is 102. The end record has disk numbers 0, the entry count twice, then
  // size, start and the comment length.
  const uint32_t start = static_cast<uint32_t>(bytes.size());
  for (const Central& record : central) {
    Signature(CENTRAL_SIGNATURE);
    Raw(record.header);
  }
  const uint32_t size = static_cast<uint32_t>(bytes.size()) - start;
  Signature(END_SIGNATURE);
  Put16(bytes, 0);
  Put16(bytes, 0);
  Put16(bytes, static_cast<uint16_t>(central.size()));
  Put16(bytes, static_cast<uint16_t>(central.size()));
  Put32(bytes, size);
  Put32(bytes, start);
  Put16(bytes, static_cast<uint16_t>(comment.size()));
  return Raw(ToBytes(comment));
}

void ExtractionFixture::SetUp() {
  ProcessFixture::SetUp();
  CopyText(UnzipFolder, sizeof UnzipFolder, FOLDER);
}

void ExtractionFixture::InstallPackage(const Bytes& archive, uint32_t stubLength, uint32_t flags, const char* path) {
  // The stub is stubLength bytes of 'S', so the archive begins exactly at offset stubLength, and
  // totalSize counts only the archive.
  Bytes image(stubLength, 'S');
  image.insert(image.end(), archive.begin(), archive.end());
  port.AddFile(path, image);
  // Closing the previous handle lets a test reinstall a package without leaving a handle open.
  if (ArchiveHandle != NO_FILE) Port().Close(ArchiveHandle);
  CopyText(PackagePath, sizeof PackagePath, path);
  SfxConfigFields config{};
  config.stubLength = stubLength;
  config.totalSize = static_cast<uint32_t>(archive.size());
  config.flags = flags;
  SetConfig(config);
  SpannedSet = (flags & SFXF_SPANNED) != 0;
  ExeVolumes = (flags & SFXF_EXE_VOLUMES) != 0;
  OverwriteWithoutPrompt = (flags & SFXF_OVERWRITE) != 0;
  OpenPackage();
}

int ExtractionFixture::Run() {
  // These snapshots let ExpectNothingOutsideFolder ignore files and folders that existed before
  // this run.
  filesBefore.clear();
  for (const auto& entry : port.files) filesBefore.insert(entry.first);
  foldersBefore = port.folders;
  BytesDone = LastProgressStep = 0;
  FilesExtracted = 0;
  return ExtractionRun();
}

std::string ExtractionFixture::Output(const std::string& relative) const {
  return port.FileText(std::string(FOLDER) + "\\" + relative);
}

bool ExtractionFixture::HasOutput(const std::string& relative) const {
  return port.HasFile(std::string(FOLDER) + "\\" + relative);
}

std::string ExtractionFixture::LastBox() const { return port.boxes.empty() ? "" : port.boxes.back().text; }

std::string ExtractionFixture::ReadError(int code) const {
  return "Error reading " + std::string(PackagePath) + ".  Possible cause: bad disk or file transfer error. <" +
         std::to_string(code) + ">";
}

void ExtractionFixture::ExpectNothingOutsideFolder() const {
  const std::string inside = std::string(FOLDER) + "\\";
  for (const auto& entry : port.files) {
    if (filesBefore.count(entry.first)) continue;
    // rfind(inside, 0) == 0 is a prefix test, so only paths under FOLDER followed by a backslash
    // pass; FOLDER itself passes only as a folder.
    EXPECT_EQ(entry.first.rfind(inside, 0), 0u) << "file outside the folder: " << entry.first;
  }
  for (const std::string& folder : port.folders) {
    if (foldersBefore.count(folder)) continue;
    EXPECT_TRUE(folder == FOLDER || folder.rfind(inside, 0) == 0) << "folder outside: " << folder;
  }
}

DiskDrive::DiskDrive(FakePlatform& port, std::string volumePath) : port(port), volumePath(std::move(volumePath)) {
  // The first number in the box text picks the disk; for example, "Insert disk 3" inserts disk 3
  // if at least three were added, and anything else is ignored. The lambda captures this, so the
  // drive must outlive any box the port shows.
  port.onBox = [this](const FakePlatform::Box& shown) {
    const int asked = FirstNumber(shown.text);
    if (asked > 0 && asked <= static_cast<int>(disks.size())) Insert(asked);
  };
}

void DiskDrive::AddDisk(Bytes volume) {
  // Labels number the disks from 1: the first is "PKBACK# 001", the second "PKBACK# 002".
  disks.push_back(Disk{std::move(volume), "PKBACK# 00" + std::to_string(disks.size() + 1)});
}

void DiskDrive::AddUnlabelledDisk(Bytes volume) { disks.push_back(Disk{std::move(volume), std::nullopt}); }

void DiskDrive::Insert(int disk) {
  inserted = disk;
  // Disk numbers are 1-based and index disks at disk - 1. The volume file's contents are replaced,
  // and drive A:'s label is set or removed to match.
  const Disk& chosen = disks[disk - 1];
  port.files[FakePath(volumePath)].data = chosen.volume;
  if (chosen.label) {
    port.labels["A:"] = *chosen.label;
  } else {
    port.labels.erase("A:");
  }
}

int FirstNumber(const std::string& text) {
  const size_t at = text.find_first_of("0123456789");
  // stoi reads the digits from the first one onwards; for example, "disk 12 of 3" gives 12, and
  // text with no digit gives -1.
  return at == std::string::npos ? -1 : std::stoi(text.substr(at));
}

}  // namespace tsfx
