/*
 * Tests the ZIP decryptor against archives written by other tools that are encrypted with one
 * password. Some tests drive the decryptor directly: they load the first local header into the
 * global LocalHeader the way the walker would, check the encryption header, then decrypt the data
 * in buffer-sized pieces. Others run a whole package through OpenPackage and ExtractionRun and
 * compare the output's size and CRC-32. Further tests cover the check byte chosen by flag bit 3, a
 * missing or wrong password, and encryption headers cut short. The helpers share process-wide
 * state, namely LocalHeader, CrcRegister, EntryRemaining and the package globals, so each test
 * sets that state before the call that reads it.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ProcessFixture.h"
#include "archive/ArchiveSource.h"
#include "catalogue/Catalogue.h"
#include "codec/PasswordPrompt.h"
#include "codec/ZipDecryptor.h"
#include "common/Crc32.h"
#include "common/State.h"
#include "startup/SfxConfig.h"
#include "ui/ExtractionRun.h"

namespace tsfx {
namespace {

// Every fixture archive is encrypted with this password (see tests/fixtures/crypto/README.md).
constexpr char FIXTURE_PASSWORD[] = "tessel";
constexpr char PACKAGE[] = "C:\\pkg\\setup.exe";
constexpr char FOLDER[] = "C:\\out";

// Reads the whole fixture as bytes. A missing file records a failure and yields an empty vector.
std::vector<uint8_t> Fixture(const std::string& name) {
  std::ifstream in(std::string(TSFX_FIXTURE_DIR) + "/crypto/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return {std::istreambuf_iterator<char>(in), {}};
}

// Little-endian reads, as ZIP stores its fields.
uint16_t Get16(const std::vector<uint8_t>& bytes, size_t at) { return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8); }
uint32_t Get32(const std::vector<uint8_t>& bytes, size_t at) { return Get16(bytes, at) | uint32_t{Get16(bytes, at + 2)} << 16; }

// The first local header of an archive, as the walker would leave it.
size_t LoadFirstLocalHeader(const std::vector<uint8_t>& zip) {
  // Local header offsets: 6 flags, 8 method, 10 time, 14 CRC, 18 and 22 the sizes, 26 and 28 the
  // name and extra lengths. For example, a 9-byte name and no extra field put the encryption
  // header at 30 + 9 = 39.
  LocalHeader.flags = Get16(zip, 6);
  LocalHeader.method = Get16(zip, 8);
  LocalHeader.time = Get16(zip, 10);
  LocalHeader.crc32 = Get32(zip, 14);
  LocalHeader.compressedSize = Get32(zip, 18);
  LocalHeader.uncompressedSize = Get32(zip, 22);
  return 30 + Get16(zip, 26) + Get16(zip, 28);  // where the encryption header starts
}

uint32_t Crc(const std::vector<uint8_t>& bytes) {
  // Uses the stub's process-wide register: preset to all ones, inverted at the end, so the result
  // is the usual CRC-32 and comparable with the ZIP headers.
  CrcRegister = 0xFFFFFFFF;
  Crc32Update(bytes.data(), bytes.size());
  return CrcRegister ^ 0xFFFFFFFF;
}

std::vector<uint8_t> RawInflate(const std::vector<uint8_t>& packed, size_t expected) {
  std::vector<uint8_t> plain(expected);
  z_stream stream{};
  // A negative window size makes zlib read raw Deflate with no zlib header, as ZIP stores it.
  inflateInit2(&stream, -15);
  stream.next_in = const_cast<uint8_t*>(packed.data());
  stream.avail_in = static_cast<uInt>(packed.size());
  stream.next_out = plain.data();
  stream.avail_out = static_cast<uInt>(plain.size());
  // One Z_FINISH call into a buffer of exactly the expected size: Z_STREAM_END is reached only if
  // the whole stream fits.
  const int status = inflate(&stream, Z_FINISH);
  inflateEnd(&stream);
  EXPECT_EQ(status, Z_STREAM_END);
  return plain;
}

class ZipDecryptor : public ProcessFixture {
 protected:
  void HoldPassword(const char* text) { ASSERT_TRUE(AcceptPassword(text)); }

  // The archive as the whole payload of a package, run into FOLDER.
  int RunPackage(const std::vector<uint8_t>& zip) {
    // Only totalSize and the encrypted flag are set. The package file holds the archive alone, and
    // the folder already exists before the run.
    SfxConfigFields config{};
    config.totalSize = static_cast<uint32_t>(zip.size());
    config.flags = SFXF_ENCRYPTED;
    SetConfig(config);
    port.AddFile(PACKAGE, zip);
    port.folders.insert(FOLDER);
    std::strcpy(PackagePath, PACKAGE);
    std::strcpy(UnzipFolder, FOLDER);
    OverwriteWithoutPrompt = true;
    EntryEncrypted = true;
    // The package must be opened after the config, file and paths are in place, and before
    // ExtractionRun reads from it.
    OpenPackage();
    return ExtractionRun();
  }

  void ExpectShortHeader(const std::vector<uint8_t>& zip);

  std::vector<uint8_t> Output(const std::string& name) { return port.files[std::string(FOLDER) + "\\" + name].data; }
};

struct EncryptedEntry {
  const char* archive;
  const char* name;
  uint32_t size;
  // The expected size and CRC-32 of the decrypted, uncompressed content.
  uint32_t crc;
};

// Lets gtest name a failing parameter by its archive.
void PrintTo(const EncryptedEntry& entry, std::ostream* out) { *out << entry.archive; }

const EncryptedEntry FIXTURES[] = {
    {"zip-stored.zip", "table.bin", 3000, 0x22313d8c},
    {"zip-deflated.zip", "notes.txt", 7800, 0xfd479081},
    {"zip-stdin.zip", "-", 7800, 0xfd479081},
    {"zip-empty.zip", "empty.txt", 0, 0},
    {"7z-stored.zip", "table.bin", 3000, 0x22313d8c},
    {"7z-deflated.zip", "notes.txt", 7800, 0xfd479081},
};

class EncryptedArchive : public ZipDecryptor, public ::testing::WithParamInterface<EncryptedEntry> {};

// The key schedule and keystream against what other tools wrote, decrypted in
// refill-sized pieces so that the keys must carry over from one piece to the next.
TEST_P(EncryptedArchive, DecryptsInMemory) {
  const EncryptedEntry& entry = GetParam();
  HoldPassword(FIXTURE_PASSWORD);
  const std::vector<uint8_t> zip = Fixture(entry.archive);
  const size_t header = LoadFirstLocalHeader(zip);
  // The check runs over the encryption header first; the keys it leaves are where DecryptBuffer
  // continues.
  ASSERT_TRUE(CheckEncryptionHeader(&zip[header]));
  // The compressed size counts the encryption header, so the entry's data ends at header +
  // compressedSize.
  std::vector<uint8_t> data(zip.begin() + header + ENCRYPTION_HEADER_SIZE, zip.begin() + header + LocalHeader.compressedSize);
  for (size_t at = 0; at < data.size(); at += INPUT_BUFFER_SIZE) {
    // The last piece is whatever remains after the whole INPUT_BUFFER_SIZE pieces.
    DecryptBuffer(&data[at], static_cast<uint32_t>(std::min<size_t>(INPUT_BUFFER_SIZE, data.size() - at)));
  }
  const std::vector<uint8_t> plain = LocalHeader.method == 8 ? RawInflate(data, entry.size) : data;
  EXPECT_EQ(plain.size(), entry.size);
  EXPECT_EQ(Crc(plain), entry.crc);
}

TEST_P(EncryptedArchive, ExtractsThroughARun) {
  const EncryptedEntry& entry = GetParam();
  HoldPassword(FIXTURE_PASSWORD);
  // No box is shown, and the file carries the entry's own name, "-" included.
  EXPECT_EQ(RunPackage(Fixture(entry.archive)), RUN_COMPLETED);
  EXPECT_TRUE(BoxTexts().empty());
  ASSERT_TRUE(port.HasFile(std::string(FOLDER) + "\\" + entry.name));
  const std::vector<uint8_t> plain = Output(entry.name);
  EXPECT_EQ(plain.size(), entry.size);
  EXPECT_EQ(Crc(plain), entry.crc);
}

INSTANTIATE_TEST_SUITE_P(OtherTools, EncryptedArchive, ::testing::ValuesIn(FIXTURES),
                         [](const auto& info) {
                           std::string name = info.param.archive;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

// zip-stdin.zip has flag bit 3 and a time whose high byte differs from the
// CRC's; 7z-stored.zip has no bit 3 and the same differ. Flipping the bit must
// move the check to the other byte and fail it.
TEST_F(ZipDecryptor, CheckByteFollowsTheDataDescriptorFlag) {
  HoldPassword(FIXTURE_PASSWORD);
  for (const char* archive : {"zip-stdin.zip", "7z-stored.zip"}) {
    SCOPED_TRACE(archive);
    const std::vector<uint8_t> zip = Fixture(archive);
    const size_t header = LoadFirstLocalHeader(zip);
    // If the two candidate check bytes were equal, flipping the flag could not change the outcome.
    ASSERT_NE(LocalHeader.time >> 8, LocalHeader.crc32 >> 24);
    EXPECT_TRUE(CheckEncryptionHeader(&zip[header]));
    // Flips bit 3 in the global header only. The next archive reloads LocalHeader, so the flip
    // does not carry over.
    LocalHeader.flags ^= 0x0008;
    EXPECT_FALSE(CheckEncryptionHeader(&zip[header]));
  }
}

// The keys start afresh for each entry, and a plain entry in between is not decrypted.
TEST_F(ZipDecryptor, ExtractsPlainAndEncryptedEntriesOfOneArchive) {
  HoldPassword(FIXTURE_PASSWORD);
  EXPECT_EQ(RunPackage(Fixture("mixed.zip")), RUN_COMPLETED);
  EXPECT_TRUE(BoxTexts().empty());
  EXPECT_EQ(port.FileText(std::string(FOLDER) + "\\readme.txt"), "Read me first.\n");
  EXPECT_EQ(Crc(Output("table.bin")), 0x22313d8cu);
  EXPECT_EQ(Crc(Output("notes.txt")), 0xfd479081u);
  // Three files: readme.txt is plain, and table.bin and notes.txt are encrypted.
  EXPECT_EQ(FilesExtracted, 3);
}

TEST_F(ZipDecryptor, MissingPasswordStopsAtTheFirstEncryptedEntry) {
  EXPECT_EQ(RunPackage(Fixture("mixed.zip")), RUN_FAILED);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"No password specified"});
  // readme.txt comes before the first encrypted entry, so it is still written.
  EXPECT_EQ(port.FileText(std::string(FOLDER) + "\\readme.txt"), "Read me first.\n");
  EXPECT_FALSE(port.HasFile(std::string(FOLDER) + "\\table.bin"));
  EXPECT_FALSE(port.HasFile(std::string(FOLDER) + "\\notes.txt"));
}

TEST_F(ZipDecryptor, WrongPasswordStopsBeforeCreatingTheFile) {
  const std::vector<uint8_t> zip = Fixture("mixed.zip");
  // Differs from the fixture password only in its first letter's case.
  HoldPassword("Tessel");
  EXPECT_EQ(RunPackage(zip), RUN_FAILED);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Incorrect password specified"});
  EXPECT_TRUE(port.HasFile(std::string(FOLDER) + "\\readme.txt"));
  EXPECT_FALSE(port.HasFile(std::string(FOLDER) + "\\table.bin"));
}

// One wrong password in 256 passes the one-byte check; the data then decrypts
// to noise, which the entry's CRC catches.
TEST_F(ZipDecryptor, WrongPasswordPassingTheCheckIsCaughtByTheCrc) {
  const std::vector<uint8_t> zip = Fixture("7z-stored.zip");
  const size_t header = LoadFirstLocalHeader(zip);
  std::string lucky;
  // Tries "pw0", "pw1" and so on, stopping at the first candidate whose check byte matches.
  for (int candidate = 0; candidate < 1000 && lucky.empty(); ++candidate) {
    const std::string text = "pw" + std::to_string(candidate);
    HoldPassword(text.c_str());
    if (CheckEncryptionHeader(&zip[header])) lucky = text;
  }
  ASSERT_FALSE(lucky.empty());
  HoldPassword(lucky.c_str());
  EXPECT_EQ(RunPackage(zip), RUN_FAILED);
  ASSERT_EQ(BoxTexts().size(), 1u);
  EXPECT_EQ(BoxTexts()[0].rfind("ZIP damaged: file ", 0), 0u) << BoxTexts()[0];
  EXPECT_NE(BoxTexts()[0].find("table.bin: Bad CRC "), std::string::npos) << BoxTexts()[0];
  // The expected CRC appears in lowercase hex, the same value FIXTURES gives for table.bin.
  EXPECT_NE(BoxTexts()[0].find("(should be 22313d8c)"), std::string::npos) << BoxTexts()[0];
}

// A short encryption header is read error 14, and nothing is extracted.
void ZipDecryptor::ExpectShortHeader(const std::vector<uint8_t>& zip) {
  HoldPassword(FIXTURE_PASSWORD);
  EXPECT_EQ(RunPackage(zip), RUN_FAILED);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{std::string("Error reading ") + PACKAGE +
                                                 ".  Possible cause: bad disk or file transfer error. <14>"});
  EXPECT_FALSE(port.HasFile(std::string(FOLDER) + "\\empty.txt"));
}

TEST_F(ZipDecryptor, ArchiveEndingInsideTheEncryptionHeader) {
  const std::vector<uint8_t> whole = Fixture("zip-empty.zip");
  const size_t header = LoadFirstLocalHeader(whole);
  // Keeps only 5 bytes of the encryption header.
  ExpectShortHeader(std::vector<uint8_t>(whole.begin(), whole.begin() + header + 5));
}

// The count of the entry's bytes must not wrap when the header is taken off.
TEST_F(ZipDecryptor, CompressedSizeTooSmallForTheEncryptionHeader) {
  std::vector<uint8_t> zip = Fixture("zip-empty.zip");
  // Offset 18 is the low byte of the compressed size. The empty entry's size is small, so it
  // becomes 11, fewer bytes than the encryption header needs.
  zip[18] = 11;
  ExpectShortHeader(zip);
}

TEST_F(ZipDecryptor, NoPasswordReadsNothing) {
  const std::vector<uint8_t> zip = Fixture("7z-stored.zip");
  port.AddFile(PACKAGE, zip);
  std::strcpy(PackagePath, PACKAGE);
  OpenPackage();
  // 3012 is table.bin's 3000 bytes plus the 12-byte encryption header.
  EntryRemaining = 3012;
  EXPECT_FALSE(ReadEncryptionHeader());
  EXPECT_EQ(EntryRemaining, 3012u);
  uint8_t first[4];
  // The handle still stands at the local signature, so nothing was read.
  ASSERT_EQ(port.Read(ArchiveHandle, first, 4), 4);
  EXPECT_EQ(std::memcmp(first, "PK\3\4", 4), 0);
}

}  // namespace
}  // namespace tsfx
