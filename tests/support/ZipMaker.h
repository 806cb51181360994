// Builds ZIP archives, packages and disk sets inside a test, record by record,
// so that each test states exactly the bytes the walker meets.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ProcessFixture.h"

namespace tsfx {

using Bytes = std::vector<uint8_t>;

Bytes ToBytes(const std::string& text);
Bytes RawDeflate(const Bytes& data);
uint32_t CrcOf(const Bytes& data);
// Little-endian integers, as the records hold them.
void Put16(Bytes& out, uint16_t value);
void Put32(Bytes& out, uint32_t value);

constexpr uint32_t LOCAL_SIGNATURE = 0x04034B50;
constexpr uint32_t CENTRAL_SIGNATURE = 0x02014B50;
constexpr uint32_t END_SIGNATURE = 0x06054B50;
constexpr uint32_t SPLIT_SIGNATURE = 0x08074B50;
constexpr uint32_t SPLIT_TEMP_SIGNATURE = 0x30304B50;

struct ZipEntry {
  std::string name;
  Bytes content;            // the entry's uncompressed bytes
  uint16_t method = 0;      // 8: content is deflated; anything else: stored as it is
  uint16_t flags = 0;
  uint16_t time = 0x6C2F;   // 13:33:30
  uint16_t date = 0x5A21;   // 2025-01-01
  Bytes extra;
  Bytes trailer;            // written after the data (a data descriptor)
  // Header fields that differ from what the content gives.
  std::optional<Bytes> data;
  std::optional<uint32_t> crc;
  std::optional<uint32_t> compressedSize;
  std::optional<uint32_t> uncompressedSize;
};

ZipEntry Entry(const std::string& name, const std::string& content, uint16_t method = 0);

class ZipMaker {
 public:
  ZipMaker& Add(const ZipEntry& entry);
  ZipMaker& Stored(const std::string& name, const std::string& content);
  ZipMaker& Deflated(const std::string& name, const std::string& content);
  ZipMaker& Directory(const std::string& name);
  ZipMaker& Raw(const Bytes& bytes);
  ZipMaker& Signature(uint32_t signature);
  // The central directory and the end record.
  ZipMaker& Finish(const std::string& comment = "");

  size_t Size() const { return bytes.size(); }
  const Bytes& Image() const { return bytes; }
  // Where each entry's data begins.
  std::vector<size_t> dataOffsets;

 private:
  struct Central {
    Bytes header;  // from the version made by to the end of the name
  };
  Bytes bytes;
  std::vector<Central> central;
};

// A fixture that installs a package on the fake and runs whole extractions.
class ExtractionFixture : public ProcessFixture {
 protected:
  void SetUp() override;

  static constexpr const char* PACKAGE = "C:\\PKG\\SETUP.EXE";
  static constexpr const char* FOLDER = "C:\\Out";

  // The package: a stub of stubLength bytes, then the archive.
  void InstallPackage(const Bytes& archive, uint32_t stubLength = 64, uint32_t flags = 0,
                      const char* path = PACKAGE);
  int Run();
  // Contents of an output file under FOLDER ("" when missing).
  std::string Output(const std::string& relative) const;
  bool HasOutput(const std::string& relative) const;
  // The text of the last box shown, or "" when none was.
  std::string LastBox() const;
  std::string ReadError(int code) const;
  // Every file and folder the run made lies inside FOLDER.
  void ExpectNothingOutsideFolder() const;

 private:
  std::set<std::string> filesBefore;
  std::set<std::string> foldersBefore;
};

// A disk set in drive A:, one volume file per disk, labelled "PKBACK# 00n".
// Asked for a disk by either prompt, the drive takes that disk before the box
// is answered.
class DiskDrive {
 public:
  DiskDrive(FakePlatform& port, std::string volumePath);
  void AddDisk(Bytes volume);
  void AddUnlabelledDisk(Bytes volume);
  void Insert(int disk);
  int inserted = 0;

 private:
  struct Disk {
    Bytes volume;
    std::optional<std::string> label;
  };
  FakePlatform& port;
  std::string volumePath;
  std::vector<Disk> disks;
};

// The first number in a text (the disk a prompt asks for), or -1.
int FirstNumber(const std::string& text);

}  // namespace tsfx
