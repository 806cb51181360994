/*
 * Builds self-extractor package images in memory and installs them as the program's own file on
 * the fake port, so that start-up tests can run Startup on them. MakePackage lays out the package
 * in order: a fake PE stub, an optional block of header strings, and a one-entry stored ZIP. It
 * then fills the configuration record, copies it into the stub and can seal the stub with its CRC.
 * Tests that alter image afterwards must call Publish again, because the port keeps its own copy
 * of the file. Store16 and Store32 patch existing bytes in place.
 */
#include "StartupPackage.h"

#include <zlib.h>

#include <cstring>

#include "catalogue/Catalogue.h"
#include "common/State.h"
#include "common/Text.h"
#include "startup/Startup.h"

namespace tsfx {

// The same path serves as the fake module path set in SetUp and as the name under which Publish
// stores the image, so start-up opens the package it just built.
const char* const PACKAGE_PATH = "C:\\SETUP.EXE";
const char* const DAMAGED_TEXT =
    "Zip file is damaged, truncated, or has been changed since it was created.   If you downloaded this file, "
    "try downloading again.";

namespace {

// Little-endian, as ZIP fields are: 0x1234 appends 0x34 then 0x12.
void Append16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

void Append32(std::vector<uint8_t>& out, uint32_t value) {
  Append16(out, static_cast<uint16_t>(value));
  Append16(out, static_cast<uint16_t>(value >> 16));
}

void AppendBytes(std::vector<uint8_t>& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }

// The stub part: DOS header, PE headers and section table, and filler that
// differs from byte to byte so that any change shows.
std::vector<uint8_t> StubImage(uint32_t entryPoint) {
  // The filler is i*7+1 truncated to a byte, so neighbouring bytes always differ and a single
  // flipped bit anywhere in the stub changes the CRC.
  std::vector<uint8_t> image(IMAGE_PAYLOAD);
  for (uint32_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + 1);
  image[0] = 'M';
  image[1] = 'Z';
  // Offset 60 is the DOS header's pointer to the PE header, so the "PE" signature written next
  // sits where that pointer says.
  Store32(image, 60, IMAGE_NEW_HEADER);
  std::memcpy(&image[IMAGE_NEW_HEADER], "PE\0\0", 4);
  // MakePackage always writes IMAGE_ENTRY_POINT_VALUE into the record, so any other entryPoint
  // here makes the header and the record disagree.
  Store32(image, IMAGE_ENTRY_POINT, entryPoint);
  std::memcpy(&image[IMAGE_SECTION_TABLE], ".text\0\0\0", 8);
  return image;
}

std::vector<uint8_t> HeaderBlock(const PackageOptions& options) {
  std::vector<uint8_t> block;
  // Five NUL-terminated strings in a fixed order; an empty string still adds its NUL, so the block
  // is never shorter than five bytes.
  for (const std::string* text : {&options.folder, &options.skipped, &options.message, &options.caption, &options.info}) {
    AppendBytes(block, *text);
    block.push_back(0);
  }
  return block;
}

// One stored entry, its central header and the end record, at their offsets
// in the package; returns the offset of the end record.
uint32_t AppendZip(std::vector<uint8_t>& image) {
  // The CRC is computed with zlib over "hello", so the entry's stored data checks out when
  // extracted.
  const std::string name = "a.txt", data = "hello";
  const uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
  const uint32_t local = static_cast<uint32_t>(image.size());
  Append32(image, 0x04034B50);
  // Version needed 10, flags 0, method 0 (stored), then the time and date fields.
  for (uint16_t field : {10, 0, 0, 0, 0x21}) Append16(image, field);
  for (uint32_t field : {crc, 5u, 5u}) Append32(image, field);
  Append16(image, static_cast<uint16_t>(name.size()));
  Append16(image, 0);
  AppendBytes(image, name);
  AppendBytes(image, data);
  const uint32_t central = static_cast<uint32_t>(image.size());
  Append32(image, 0x02014B50);
  // Version made by, version needed, flags, method 0, time and date; these match the local header.
  for (uint16_t field : {20, 10, 0, 0, 0, 0x21}) Append16(image, field);
  for (uint32_t field : {crc, 5u, 5u}) Append32(image, field);
  // File name length, then zero-length extra field and comment, disk number start and internal
  // attributes.
  for (uint16_t field : {static_cast<uint16_t>(name.size()), uint16_t{0}, uint16_t{0}, uint16_t{0}, uint16_t{0}})
    Append16(image, field);
  Append32(image, 0);
  // Offset of the local header, measured from the start of the whole package and not of the ZIP
  // part.
  Append32(image, local);
  AppendBytes(image, name);
  const uint32_t end = static_cast<uint32_t>(image.size());
  Append32(image, 0x06054B50);
  // Both disk numbers are 0, and the entry count is one on this disk and one in total.
  for (uint16_t field : {0, 0, 1, 1}) Append16(image, field);
  Append32(image, end - central);
  Append32(image, central);
  Append16(image, 0);
  return end;
}

}  // namespace

// Overwrites bytes that already exist and never grows the vector, so at+1 (or at+3 for Store32)
// must lie inside image.
void Store16(std::vector<uint8_t>& image, uint32_t at, uint16_t value) {
  image[at] = static_cast<uint8_t>(value);
  image[at + 1] = static_cast<uint8_t>(value >> 8);
}

void Store32(std::vector<uint8_t>& image, uint32_t at, uint32_t value) {
  Store16(image, at, static_cast<uint16_t>(value));
  Store16(image, at + 2, static_cast<uint16_t>(value >> 16));
}

void PackageFixture::SetUp() {
  ProcessFixture::SetUp();
  ReleaseCatalogue();
  // The fixture keeps and frees its own blocks; start-up allocates afresh.
  InflateWindow = InputBuffer = OutputBuffer = nullptr;
  // Start-up reads its own module path, so pointing it at PACKAGE_PATH makes it open the published
  // package.
  port.modulePath = PACKAGE_PATH;
}

void PackageFixture::TearDown() {
  // Frees whatever the test's run of start-up left allocated, including the buffers that SetUp set
  // to null.
  ReleaseExtractionResources();
  if (StartupMessage) port.Release(StartupMessage);
  StartupMessage = nullptr;
  ProcessFixture::TearDown();
}

void PackageFixture::MakePackage(const PackageOptions& options) {
  image = StubImage(options.entryPoint);
  config = SfxConfigFields{};
  config.flags = options.flags;
  config.completeMarker = options.completeMarker;
  config.entryPoint = IMAGE_ENTRY_POINT_VALUE;
  if (options.headerStrings) {
    config.headerOffset = IMAGE_PAYLOAD;
    const std::vector<uint8_t> block = HeaderBlock(options);
    image.insert(image.end(), block.begin(), block.end());
  }
  // The stub ends where the ZIP begins: 0x300 bytes without header strings, or 0x300 plus the
  // string block with them.
  config.stubLength = static_cast<uint32_t>(image.size());
  endRecordAt = AppendZip(image);
  // A zero endRecordOffset lets tests build packages whose end record is not checked.
  config.endRecordOffset = options.endCheck ? endRecordAt : 0;
  SetConfig(config);
  // SetConfig refreshes record, and this copy puts the record inside the stub that stubCrc will
  // cover.
  std::memcpy(&image[IMAGE_RECORD], record, SFX_CONFIG_SIZE);
  if (options.stubCrc) Seal();
  Publish();
}

void PackageFixture::Seal() {
  // The record at IMAGE_RECORD lies inside the CRC range, so its stubCrc field has to be zero
  // while the CRC is computed, as the builder does.
  config.stubCrc = 0;
  SetConfig(config);
  std::memcpy(&image[IMAGE_RECORD], record, SFX_CONFIG_SIZE);
  // With SFXF_CRC_AFTER_HEADERS the CRC starts at the section table, 0x80+248 = 0x178, so the DOS
  // and PE headers before it may change freely.
  const uint32_t start = (config.flags & SFXF_CRC_AFTER_HEADERS) ? IMAGE_SECTION_TABLE : 0;
  config.stubCrc = crc32(0, image.data() + start, config.stubLength - start);
  SetConfig(config);
  std::memcpy(&image[IMAGE_RECORD], record, SFX_CONFIG_SIZE);
}

void PackageFixture::Publish() { port.AddFile(PACKAGE_PATH, image); }

void PackageFixture::OpenArchive() {
  CopyText(PackagePath, MAX_PATH_TEXT, PACKAGE_PATH);
  ArchiveHandle = port.Open(PACKAGE_PATH, OpenMode::ReadDenyWrite);
}

int PackageFixture::RunStartup(const std::string& tail) {
  // Startup takes a writable char pointer, so the tail is copied and NUL-terminated rather than
  // passing the string's own buffer.
  std::vector<char> writable(tail.begin(), tail.end());
  writable.push_back('\0');
  return Startup(writable.data());
}

}  // namespace tsfx
