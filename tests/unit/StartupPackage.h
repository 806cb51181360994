// Package images in memory for the start-up tests: a fake PE (or ELF) stub
// with the configuration record in it, the header strings block and a tiny
// stored ZIP, stored as the program's own file on the fake port.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ProcessFixture.h"

namespace tsfx {

// The fake stub's layout.
constexpr uint32_t IMAGE_NEW_HEADER = 0x80;                     // e_lfanew
constexpr uint32_t IMAGE_TIME_STAMP = IMAGE_NEW_HEADER + 8;     // in the file header
constexpr uint32_t IMAGE_PE_CHECKSUM = IMAGE_NEW_HEADER + 88;   // in the optional header
constexpr uint32_t IMAGE_ENTRY_POINT = IMAGE_NEW_HEADER + 40;   // AddressOfEntryPoint
constexpr uint32_t IMAGE_SECTION_TABLE = IMAGE_NEW_HEADER + 248;
constexpr uint32_t IMAGE_RECORD = 0x200;
constexpr uint32_t IMAGE_PAYLOAD = 0x300;
constexpr uint32_t IMAGE_ENTRY_POINT_VALUE = 0x1234;

extern const char* const PACKAGE_PATH;
extern const char* const DAMAGED_TEXT;  // message 39

struct PackageOptions {
  uint32_t flags = 0;
  bool headerStrings = true;
  std::string folder = "C:\\Out";
  std::string skipped;
  std::string message;
  std::string caption;
  std::string info = "Built for the tests";
  uint32_t entryPoint = IMAGE_ENTRY_POINT_VALUE;
  bool stubCrc = true;
  bool endCheck = true;
  uint16_t completeMarker = 0xFFFF;
};

void Store16(std::vector<uint8_t>& image, uint32_t at, uint16_t value);
void Store32(std::vector<uint8_t>& image, uint32_t at, uint32_t value);

// A fresh process before start-up: no catalogue, no extraction buffers.
class PackageFixture : public ProcessFixture {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Builds the image, points SfxConfig at its record and stores it as the
  // program's file.
  void MakePackage(const PackageOptions& options = {});
  // Computes stubCrc over the image as the builder does, with the record's
  // stubCrc field zero, and writes it into the record and the image.
  void Seal();
  // Stores the image again after a test changed it.
  void Publish();
  // Opens the program's file as the archive, as start-up does.
  void OpenArchive();
  // Runs the whole program with the given command tail.
  int RunStartup(const std::string& tail = "");

  std::vector<uint8_t> image;
  SfxConfigFields config{};
  uint32_t endRecordAt = 0;
};

}  // namespace tsfx
