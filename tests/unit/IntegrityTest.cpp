/*
 * Tests the startup integrity checks on packages that PackageFixture builds. It covers which bytes
 * the stub checksum reads under each flag, refusal of records whose lengths or offsets would take
 * the checksum outside its copy, where the end record must stand, and the entry-point comparison
 * for PE and ELF headers. Each case builds an image with MakePackage, alters the image or the
 * config record, writes it out with Publish, then runs one check. Checksum and OpenAndCheck turn a
 * FatalError into the text of the last box shown, so a case compares one string, and they release
 * what the check opened so the next case starts clean.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "StartupPackage.h"
#include "catalogue/Catalogue.h"
#include "common/State.h"
#include "common/Text.h"
#include "startup/Integrity.h"
#include "startup/SfxConfig.h"
#include "startup/SfxConfigMarker.h"
#include "startup/Startup.h"
#include "ui/ExtractionRun.h"

namespace tsfx {
namespace {

// Adds two helpers that run a check against the image last published and report the result as a
// string.
class IntegrityTest : public PackageFixture {
 protected:
  // The checksum over the package as it is now; "" when it passes, else the box.
  std::string Checksum() {
    // The archive is opened for this call and released at the end, so each call sees the image as
    // Publish last wrote it.
    OpenArchive();
    // Cleared first so that back() is the box this check showed, not one left from an earlier call
    // or case.
    port.boxes.clear();
    std::string shown;
    try {
      VerifyStubChecksum(config.stubLength, config.stubCrc, SfxConfig);
    } catch (const FatalError&) {
      // "(no box)" keeps a FatalError that showed nothing apart from a pass, which returns "".
      shown = port.boxes.empty() ? "(no box)" : port.boxes.back().text;
    }
    // Runs after a pass and after a failure alike, so handles and buffers do not pile up across
    // the cases of a loop.
    ReleaseExtractionResources();
    return shown;
  }

  // Every check of the package; "" when all pass, else the box.
  std::string OpenAndCheck() {
    // OpenAndCheckPackage works from PackagePath, so the path is set on every call rather than
    // once per test.
    CopyText(PackagePath, MAX_PATH_TEXT, PACKAGE_PATH);
    port.boxes.clear();
    std::string shown;
    try {
      OpenAndCheckPackage();
    } catch (const FatalError&) {
      shown = port.boxes.empty() ? "(no box)" : port.boxes.back().text;
    }
    ReleaseExtractionResources();
    // The full check can also load the catalogue and a startup message, so both are freed here.
    // The pointer is reset so a later call does not release it twice.
    ReleaseCatalogue();
    if (StartupMessage) port.Release(StartupMessage);
    StartupMessage = nullptr;
    return shown;
  }
};

// One case of the checksum-coverage table: the package flags, the byte to flip, and whether the
// checksum must notice the change.
struct ChangedByte {
  uint32_t flags;
  uint32_t offset;  // past the end of the file: the first byte after stubLength
  bool noticed;
};

// With flags 0 the checksum covers the whole prefix up to stubLength except the stubCrc field
// itself. With SFXF_CRC_AFTER_HEADERS the DOS header, time stamp, PE checksum and entry point fall
// outside it, while the section table, record and header strings stay covered. Bytes past
// stubLength are never covered.
TEST_F(IntegrityTest, TheStubChecksumCoversItsPrefix) {
  constexpr uint32_t AFTER_STUB = 0xFFFFFFFF;
  const ChangedByte cases[] = {
      {0, 0x10, true},                        // DOS header
      {0, IMAGE_TIME_STAMP, true},
      {0, IMAGE_PE_CHECKSUM, true},
      {0, IMAGE_SECTION_TABLE, true},
      {0, IMAGE_RECORD + 12, true},           // the record's stubLength
      {0, IMAGE_PAYLOAD + 2, true},           // header strings
      {0, IMAGE_RECORD + 8, false},           // stubCrc itself
      {0, AFTER_STUB, false},
      {SFXF_CRC_AFTER_HEADERS, 0x10, false},
      {SFXF_CRC_AFTER_HEADERS, IMAGE_TIME_STAMP, false},
      {SFXF_CRC_AFTER_HEADERS, IMAGE_PE_CHECKSUM, false},
      {SFXF_CRC_AFTER_HEADERS, IMAGE_ENTRY_POINT, false},
      {SFXF_CRC_AFTER_HEADERS, IMAGE_SECTION_TABLE, true},
      {SFXF_CRC_AFTER_HEADERS, IMAGE_RECORD + 20, true},
      {SFXF_CRC_AFTER_HEADERS, IMAGE_PAYLOAD + 2, true},
      {SFXF_CRC_AFTER_HEADERS, AFTER_STUB, false},
  };
  for (const ChangedByte& c : cases) {
    SCOPED_TRACE(testing::Message() << "flags " << c.flags << " offset " << std::hex << c.offset);
    PackageOptions options;
    options.flags = c.flags;
    MakePackage(options);
    // The unaltered package must pass first, so a failure after the flip can only come from the
    // changed byte.
    ASSERT_EQ(Checksum(), "");
    // XOR with 0x40 changes a single bit. For the AFTER_STUB case with a stubLength of N, this
    // flips image[N].
    image[c.offset == AFTER_STUB ? config.stubLength : c.offset] ^= 0x40;
    Publish();
    EXPECT_EQ(Checksum(), c.noticed ? HEADER_CORRUPT_TEXT : "");
  }
}

TEST_F(IntegrityTest, AMarkerBeforeTheRecordIsRefused) {
  MakePackage();
  // A second copy of the marker, placed at 0x100 ahead of the real record, must be refused even
  // though Seal and Publish run after it is written.
  std::memcpy(&image[0x100], SFX_CONFIG_MARKER, sizeof SFX_CONFIG_MARKER);
  Seal();
  Publish();
  EXPECT_EQ(Checksum(), HEADER_CORRUPT_TEXT);
}

// Each case sets a length, a header offset or the file size so that the bytes the checksum needs
// fall outside the prefix copy or the file. Every one must end as HEADER_CORRUPT_TEXT.
TEST_F(IntegrityTest, TheChecksumNeverLeavesItsCopy) {
  using Change = std::function<void(SfxConfigFields&, std::vector<uint8_t>&)>;
  struct {
    const char* name;
    Change change;
  } const cases[] = {
      // The marker ends the prefix, with no room for stubCrc behind it.
      {"marker at the end", [](SfxConfigFields& c, std::vector<uint8_t>&) { c.stubLength = IMAGE_RECORD + 8; }},
      {"stubCrc cut", [](SfxConfigFields& c, std::vector<uint8_t>&) { c.stubLength = IMAGE_RECORD + 11; }},
      {"length 0", [](SfxConfigFields& c, std::vector<uint8_t>&) { c.stubLength = 0; }},
      {"length past the file",
       [](SfxConfigFields& c, std::vector<uint8_t>& image) { c.stubLength = static_cast<uint32_t>(image.size()) + 1; }},
      {"section table past the prefix",
       [](SfxConfigFields& c, std::vector<uint8_t>& image) {
         // Offset 60 is the DOS header's pointer to the PE headers. Pointing it at stubLength puts
         // the section table just past the prefix.
         c.flags = SFXF_CRC_AFTER_HEADERS;
         Store32(image, 60, c.stubLength);
       }},
      {"section table offset wraps",
       [](SfxConfigFields& c, std::vector<uint8_t>& image) {
         c.flags = SFXF_CRC_AFTER_HEADERS;
         // Adding any header size to 0xFFFFFFF0 goes past 32 bits, which is the wrap this case
         // exercises.
         Store32(image, 60, 0xFFFFFFF0);
       }},
      {"shorter than a DOS header",
       [](SfxConfigFields& c, std::vector<uint8_t>& image) {
         c.flags = SFXF_CRC_AFTER_HEADERS;
         // Removing the first IMAGE_RECORD bytes and claiming a 40-byte prefix leaves less than
         // the 64 bytes of a DOS header.
         image.erase(image.begin(), image.begin() + IMAGE_RECORD);
         c.stubLength = 40;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MakePackage();
    c.change(config, image);
    // Writes the changed fields back into the image's record, after change() may have altered both
    // the record and the image.
    SetConfig(config);
    Publish();
    EXPECT_EQ(Checksum(), HEADER_CORRUPT_TEXT);
  }
}

TEST_F(IntegrityTest, NoMemoryForTheChecksumCopyIsRefused) {
  MakePackage();
  // Setting the failing index to the current allocation count makes the next allocation fail,
  // which is the one the checksum copy needs.
  port.failAllocation = port.allocations;
  EXPECT_EQ(Checksum(), HEADER_CORRUPT_TEXT);
}

// One case for the full check: optional package options, optional damage given the end record's
// offset, and the text expected.
struct PackageCase {
  const char* name;
  std::function<void(PackageOptions&)> configure;
  std::function<void(std::vector<uint8_t>&, uint32_t endRecordAt)> damage;
  const char* shown;  // "" when every check passes
};

// An intact package passes, and so does one with bytes appended after its end record. A cut or an
// insertion before the end record is DAMAGED_TEXT unless endCheck is off. A flipped stub byte is
// HEADER_CORRUPT_TEXT unless stubCrc is off.
TEST_F(IntegrityTest, TheEndRecordMustStandWhereTheRecordSays) {
  const PackageCase cases[] = {
      {"intact", nullptr, nullptr, ""},
      {"bytes appended after the end record", nullptr,
       [](std::vector<uint8_t>& image, uint32_t) { image.insert(image.end(), 100, 0xEE); }, ""},
      {"cut before the end record", nullptr, [](std::vector<uint8_t>& image, uint32_t end) { image.resize(end); },
       DAMAGED_TEXT},
      {"cut inside the end record", nullptr, [](std::vector<uint8_t>& image, uint32_t end) { image.resize(end + 3); },
       DAMAGED_TEXT},
      {"bytes inserted ahead of it", nullptr,
       [](std::vector<uint8_t>& image, uint32_t end) { image.insert(image.begin() + end, 3, 0); }, DAMAGED_TEXT},
      {"no end-record check", [](PackageOptions& s) { s.endCheck = false; },
       [](std::vector<uint8_t>& image, uint32_t end) { image.resize(end); }, ""},
      {"no stub checksum", [](PackageOptions& s) { s.stubCrc = false; },
       [](std::vector<uint8_t>& image, uint32_t) { image[0x10] ^= 1; }, ""},
      {"damaged stub", nullptr, [](std::vector<uint8_t>& image, uint32_t) { image[0x10] ^= 1; }, HEADER_CORRUPT_TEXT},
  };
  for (const PackageCase& c : cases) {
    SCOPED_TRACE(c.name);
    PackageOptions options;
    if (c.configure) c.configure(options);
    MakePackage(options);
    // Publish runs only when the image was changed, so the "intact" case checks the package
    // exactly as MakePackage left it.
    if (c.damage) {
      c.damage(image, endRecordAt);
      Publish();
    }
    EXPECT_EQ(OpenAndCheck(), c.shown);
  }
}

TEST_F(IntegrityTest, AnEndRecordOffsetNoSeekReachesIsDamage) {
  MakePackage();
  // The test expects an offset with the top bit set to be one a seek cannot reach, and so to be
  // reported as damage.
  config.endRecordOffset = 0x80000000;
  SetConfig(config);
  Seal();
  Publish();
  EXPECT_EQ(OpenAndCheck(), DAMAGED_TEXT);
}

// After a pass, the archive handle and all three buffers stay live and the package's strings are
// loaded. ReleaseExtractionResources must then close every handle.
TEST_F(IntegrityTest, ChecksPassingLeaveTheArchiveOpenWithItsBuffers) {
  MakePackage();
  CopyText(PackagePath, MAX_PATH_TEXT, PACKAGE_PATH);
  OpenAndCheckPackage();
  EXPECT_NE(ArchiveHandle, NO_FILE);
  EXPECT_NE(InflateWindow, nullptr);
  EXPECT_NE(InputBuffer, nullptr);
  EXPECT_NE(OutputBuffer, nullptr);
  EXPECT_STREQ(Message(9), "AUTO");
  EXPECT_STREQ(UnzipFolder, "C:\\Out");
  EXPECT_STREQ(InfoText, "Built for the tests");
  ReleaseExtractionResources();
  EXPECT_EQ(port.OpenHandles(), 0);
}

// ---------------------------------------------------------------------------
// The entry point, of the Windows stub (PE) and of the console stub (ELF).

std::vector<uint8_t> ElfImage(uint8_t elfClass, uint8_t data, uint64_t entry) {
  // Builds a 0x100-byte ELF header. The class byte is 1 for 32-bit or 2 for 64-bit, the data byte
  // is 1 for little-endian or 2 for big-endian, and the version is 1.
  std::vector<uint8_t> image(0x100, 0);
  std::memcpy(image.data(), "\x7f" "ELF", 4);
  image[4] = elfClass;
  image[5] = data;
  image[6] = 1;
  // The entry is always written as 8 little-endian bytes at offset 24, whatever the data byte
  // says, so the big-endian case must still be rejected.
  for (int i = 0; i < 8; ++i) image[24 + i] = static_cast<uint8_t>(entry >> (8 * i));
  // For ELF32 this fills bytes 28 to 31 with 0xAB, so a reader that took 8 bytes of entry would
  // see a wrong value.
  if (elfClass == 1) std::memset(&image[28], 0xAB, 4);  // e_phoff follows a 32-bit e_entry
  return image;
}

struct EntryCase {
  const char* name;
  std::function<void(std::vector<uint8_t>&)> change;
  bool matches;
};

// CheckEntryPoint must match IMAGE_ENTRY_POINT_VALUE only when the headers are reachable, whole
// and of a known kind. For example, ELF64 with 0x100000000 added has the right low 32 bits and
// still fails.
TEST_F(IntegrityTest, TheEntryPointIsReadFromTheExecutableHeaders) {
  const uint32_t wanted = IMAGE_ENTRY_POINT_VALUE;
  const EntryCase cases[] = {
      {"PE, same entry point", nullptr, true},
      {"PE, moved entry point", [](std::vector<uint8_t>& i) { Store32(i, IMAGE_ENTRY_POINT, 0x5678); }, false},
      {"PE headers past the end", [](std::vector<uint8_t>& i) { Store32(i, 60, static_cast<uint32_t>(i.size())); },
       false},
      {"PE headers unreachable", [](std::vector<uint8_t>& i) { Store32(i, 60, 0x80000000); }, false},
      {"PE headers cut short", [](std::vector<uint8_t>& i) { i.resize(IMAGE_NEW_HEADER + 100); }, false},
      {"shorter than a DOS header", [](std::vector<uint8_t>& i) { i.resize(63); }, false},
      {"neither MZ nor ELF", [](std::vector<uint8_t>& i) { i[0] = 'Z'; }, false},
      {"ELF32", [wanted](std::vector<uint8_t>& i) { i = ElfImage(1, 1, wanted); }, true},
      {"ELF64", [wanted](std::vector<uint8_t>& i) { i = ElfImage(2, 1, wanted); }, true},
      {"ELF32, other entry", [](std::vector<uint8_t>& i) { i = ElfImage(1, 1, 0x401000); }, false},
      {"ELF64 beyond 32 bits", [wanted](std::vector<uint8_t>& i) { i = ElfImage(2, 1, 0x100000000ull | wanted); },
       false},
      {"ELF big-endian", [wanted](std::vector<uint8_t>& i) { i = ElfImage(1, 2, wanted); }, false},
      {"ELF of no class", [wanted](std::vector<uint8_t>& i) { i = ElfImage(3, 1, wanted); }, false},
  };
  for (const EntryCase& c : cases) {
    SCOPED_TRACE(c.name);
    MakePackage();
    if (c.change) c.change(image);
    Publish();
    OpenArchive();
    // The handle is first moved to 77, so the following checks can show the entry-point check used
    // its own second handle and did not move this one.
    ASSERT_EQ(port.Seek(ArchiveHandle, 77, SEEK_FROM_START), 77);
    EXPECT_EQ(CheckEntryPoint(), c.matches);
    // The archive handle is left as it was, and the second one is closed.
    EXPECT_EQ(port.Seek(ArchiveHandle, 0, SEEK_FROM_CURRENT), 77);
    EXPECT_EQ(port.OpenHandles(), 1);
    ReleaseExtractionResources();
  }
}

// A failed allocation and a failed open both give false without showing any box.
TEST_F(IntegrityTest, TheEntryPointCheckFailsWhenItCannotLook) {
  MakePackage();
  CopyText(PackagePath, MAX_PATH_TEXT, PACKAGE_PATH);
  port.failAllocation = port.allocations;
  EXPECT_FALSE(CheckEntryPoint());
  port.failAllocation = -1;
  port.failingOpens.insert(PACKAGE_PATH);
  EXPECT_FALSE(CheckEntryPoint());
  EXPECT_TRUE(port.boxes.empty());
}

}  // namespace
}  // namespace tsfx
