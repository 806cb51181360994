// ZIP records as the builder writes them (APPNOTE), and the rules every entry must meet
// for the stub to extract it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Bytes.h"

namespace builder {

constexpr uint32_t SIG_LOCAL_HEADER = 0x04034B50;
constexpr uint32_t SIG_CENTRAL_HEADER = 0x02014B50;
constexpr uint32_t SIG_END_RECORD = 0x06054B50;
constexpr uint32_t SIG_SPLIT = 0x08074B50;  // spanning marker, also the data descriptor's signature
constexpr uint32_t SIG_SPLIT_TEMP = 0x30304B50;
constexpr uint32_t SIG_ZIP64_LOCATOR = 0x07064B50;

constexpr size_t LOCAL_HEADER_SIZE = 30;
constexpr size_t CENTRAL_HEADER_SIZE = 46;
constexpr size_t END_RECORD_SIZE = 22;
constexpr size_t DESCRIPTOR_SIZE = 16;
constexpr size_t ENCRYPTION_HEADER_SIZE = 12;
constexpr size_t MAX_ENTRY_NAME = 200;
constexpr size_t MAX_ENTRIES = 0xFFFE;  // 0xFFFF in the end record announces ZIP64
constexpr size_t MAX_COMMENT = 0xFFFF;

constexpr uint16_t FLAG_ENCRYPTED = 0x1;
constexpr uint16_t FLAG_DESCRIPTOR = 0x8;
constexpr uint16_t FLAG_STRONG_ENCRYPTION = 0x40;
constexpr uint16_t FLAG_UTF8_NAME = 0x800;
constexpr uint16_t FLAG_MASKED_HEADERS = 0x2000;

constexpr uint16_t METHOD_STORED = 0;
constexpr uint16_t METHOD_DEFLATED = 8;

constexpr uint16_t VERSION_STORED = 10;
constexpr uint16_t VERSION_DEFLATED_OR_ENCRYPTED = 20;
constexpr uint16_t MADE_BY_UNIX = (3 << 8) | VERSION_DEFLATED_OR_ENCRYPTED;

struct ZipEntry {
  std::string name;  // bytes as stored
  uint16_t versionMadeBy = MADE_BY_UNIX;
  uint16_t versionNeeded = VERSION_STORED;
  uint16_t flags = 0;
  uint16_t method = METHOD_STORED;
  uint16_t time = 0;
  uint16_t date = 0;
  uint32_t crc = 0;
  uint32_t compressedSize = 0;
  uint32_t uncompressedSize = 0;
  uint16_t internalAttributes = 0;
  uint32_t externalAttributes = 0;
  Bytes localExtra;
  Bytes centralExtra;
  Bytes comment;

  // The data: compressedSize bytes as they stand in an input archive, or else the file
  // to compress (none for a folder entry).
  const uint8_t* storedData = nullptr;
  std::string sourcePath;

  bool IsFolder() const { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }
};

struct ZipArchive {
  std::vector<ZipEntry> entries;
  Bytes comment;
};

// Refuses a name the stub cannot take or that would leave the unzip folder: empty, over
// 200 bytes, absolute, one the stub would refuse as leaving it (IsUnsafeEntryName) or as
// naming a device (HasDeviceComponent). For a Windows package also a name Windows
// cannot create: control characters,
// * ? < > | " or a colon, or a component that ends in a dot or a blank.
void CheckEntryName(const std::string& name, bool windows);

// Refuses names that cannot all be written: one file named twice (on Windows also in
// another letter case), or a file where another entry needs a folder.
void CheckNamesApart(const std::vector<ZipEntry>& entries, bool windows);

// Refuses a name flagged as UTF-8 that is not, as the stub would.
void CheckNameCoding(const std::string& name, uint16_t flags);

// The flags a name needs: UTF-8 is said wherever it is more than ASCII.
uint16_t NameFlags(const std::string& name);

// A name as a terminal may show it: control characters written as \xNN, as the
// console stub writes them.
std::string Escaped(const std::string& text);

// A name for messages: quoted, '"' and '\' escaped with a backslash, and escaped as above.
std::string Quoted(const std::string& text);

Bytes LocalHeader(const ZipEntry& entry);
Bytes DataDescriptor(const ZipEntry& entry);
size_t CentralHeaderSize(const ZipEntry& entry);
Bytes CentralHeader(const ZipEntry& entry, uint16_t disk, uint32_t localOffset);

struct EndRecordFields {
  uint16_t thisDisk = 0;
  uint16_t directoryDisk = 0;
  uint16_t entriesHere = 0;
  uint16_t entries = 0;
  uint32_t directorySize = 0;
  uint32_t directoryOffset = 0;
};

Bytes EndRecord(const EndRecordFields& fields, const Bytes& comment);

}  // namespace builder
