/*
 * Walker tests: each one builds a ZIP image with ZipMaker, installs it as a package through
 * ExtractionFixture, and runs a whole extraction with Run(). They then check the result code, the
 * files and folders the port holds, and the message boxes shown. The walker reads records one
 * after another from the archive handle, so cutting, padding or mislabelling bytes in the image
 * shows how it steps from record to record. Single-file packages and spanned sets are both
 * covered; a set needs a "PKBACK# 001" label on the drive before the run.
 */
#include <gtest/gtest.h>

#include <string>

#include "ZipMaker.h"
#include "common/State.h"
#include "startup/SfxConfig.h"
#include "ui/ExtractionRun.h"

namespace tsfx {
namespace {

// The box text for a record the walker cannot take: an unknown signature in a single file, an
// entry with an empty name, or a walk that has fallen out of step.
const char* const INVALID_HEADER = "Invalid ZIP header.  Possible cause: file transfer error.";
const char* const NAME_TOO_LONG =
    "Zip contains filenames longer than are allowed by\nWindows. Tessel Self-Extractor cannot process this\nZip file.";

class Walker : public ExtractionFixture {
 protected:
  // A zero-length seek from the current position returns the offset without moving the handle.
  int32_t ArchivePosition() { return Port().Seek(ArchiveHandle, 0, SEEK_FROM_CURRENT); }
};

TEST_F(Walker, ExtractsASingleFileAndReadsPastTheEndRecordComment) {
  ZipMaker zip;
  zip.Stored("docs/readme.txt", "hello").Finish("the comment");
  InstallPackage(zip.Image(), 100);
  EXPECT_EQ(Run(), RUN_COMPLETED);
  EXPECT_EQ(Output("docs\\readme.txt"), "hello");
  EXPECT_EQ(FilesExtracted, 1);
  EXPECT_TRUE(port.boxes.empty());
  // The image starts 100 bytes into the package, so stopping at 100 + Size() shows the end record
  // and its comment were read to the last byte.
  EXPECT_EQ(ArchivePosition(), static_cast<int32_t>(100 + zip.Size()));
}

TEST_F(Walker, IgnoresATemporarySpanningMarkerInBothKindsOfPackage) {
  for (uint32_t flags : {0u, static_cast<uint32_t>(SFXF_SPANNED | SFXF_EXE_VOLUMES)}) {
    ZipMaker zip;
    zip.Signature(SPLIT_TEMP_SIGNATURE).Stored("a.txt", "A").Finish();
    // The label is set in both passes; only the spanned package in the second pass needs it.
    port.labels["C:"] = "PKBACK# 001";
    InstallPackage(zip.Image(), 64, flags);
    EXPECT_EQ(Run(), RUN_COMPLETED) << flags;
    EXPECT_EQ(Output("a.txt"), "A");
  }
}

TEST_F(Walker, SpanningSignatureIsInvalidInASingleFileButIgnoredInASet) {
  ZipMaker zip;
  zip.Signature(SPLIT_SIGNATURE).Stored("a.txt", "A").Finish();
  InstallPackage(zip.Image());
  EXPECT_EQ(Run(), RUN_FAILED);
  EXPECT_EQ(LastBox(), INVALID_HEADER);
  EXPECT_FALSE(HasOutput("a.txt"));

  port.boxes.clear();
  port.labels["C:"] = "PKBACK# 001";
  InstallPackage(zip.Image(), 64, SFXF_SPANNED | SFXF_EXE_VOLUMES);
  EXPECT_EQ(Run(), RUN_COMPLETED);
  EXPECT_EQ(Output("a.txt"), "A");
}

TEST_F(Walker, SetSkipsUnknownBytesFourAtATimeAndEndsAtTheCentralDirectory) {
  ZipMaker zip;
  // Eight junk bytes are two words, so four-byte steps land exactly on the local signature. No end
  // record follows the central signature, and the run still completes.
  zip.Raw(ToBytes("junkjunk")).Stored("a.txt", "A").Signature(CENTRAL_SIGNATURE);  // nothing after it
  port.labels["C:"] = "PKBACK# 001";
  InstallPackage(zip.Image(), 64, SFXF_SPANNED | SFXF_EXE_VOLUMES);
  EXPECT_EQ(Run(), RUN_COMPLETED);
  EXPECT_EQ(Output("a.txt"), "A");
  EXPECT_TRUE(port.boxes.empty());
}

TEST_F(Walker, AcceptsTwoHundredByteNamesAndRefusesLonger) {
  // 196 + 4 = 200 bytes, the longest name accepted; appending "y" makes 201.
  const std::string longest = std::string(196, 'n') + ".txt";
  ZipMaker accepted;
  accepted.Stored(longest, "x").Finish();
  InstallPackage(accepted.Image());
  EXPECT_EQ(Run(), RUN_COMPLETED);
  EXPECT_EQ(Output(longest), "x");

  ZipMaker local;
  local.Stored(longest + "y", "x").Finish();
  InstallPackage(local.Image());
  EXPECT_EQ(Run(), RUN_FAILED);
  EXPECT_EQ(LastBox(), NAME_TOO_LONG);

  // The central header's name is checked too, though it is not used.
  ZipMaker central;
  central.Stored(longest + "y", "x").Finish();
  Bytes image = central.Image();
  // 30 fixed header bytes, the 201-byte name and the one data byte: what is left starts with the
  // central header.
  image.erase(image.begin(), image.begin() + 30 + 201 + 1);  // drop the local entry
  InstallPackage(image);
  port.boxes.clear();
  EXPECT_EQ(Run(), RUN_FAILED);
  EXPECT_EQ(LastBox(), NAME_TOO_LONG);
}

TEST_F(Walker, DirectoryEntriesMakeFoldersAndSkipAnEmptyBody) {
  ZipMaker zip;
  ZipEntry folder = Entry("a/b/", "");
  folder.method = 8;
  folder.data = Bytes{0x03, 0x00};  // an empty Deflate stream
  // "empty\\" ends in a backslash and still becomes a folder, so either separator marks a
  // directory entry.
  zip.Add(folder).Stored("a/b/c.txt", "C").Directory("empty\\").Finish();
  InstallPackage(zip.Image());
  EXPECT_EQ(Run(), RUN_COMPLETED);
  EXPECT_TRUE(port.folders.count("C:\\Out\\a\\b"));
  EXPECT_TRUE(port.folders.count("C:\\Out\\empty"));
  EXPECT_EQ(Output("a\\b\\c.txt"), "C");
  // Only c.txt is counted; directory entries are not.
  EXPECT_EQ(FilesExtracted, 1);
}

TEST_F(Walker, ASkipOfNearly4GiBGoesForwardAndNeverBackToTheSameRecord) {
  // Taken as a signed offset, this size would step back onto the entry's own
  // signature and walk it for ever.
  ZipEntry folder = Entry("d/", "");
  // 0xFFFFFFE0 is -32 as a signed 32-bit value, exactly the 30-byte header plus the 2-byte name
  // "d/". Going forward instead runs off the image, and the next signature read comes up short
  // with code 9.
  folder.compressedSize = 0xFFFFFFFF - 32 + 1;
  ZipMaker zip;
  zip.Add(folder).Finish();
  InstallPackage(zip.Image());
  EXPECT_EQ(Run(), RUN_FAILED);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{ReadError(9)});
}

TEST_F(Walker, SkipsSixteenBytesAfterDataWithADescriptor) {
  ZipEntry withDescriptor = Entry("a.txt", "AAA");
  withDescriptor.flags = 0x0008;
  // Four words in all: a signature, the CRC and both sizes, 16 bytes.
  Put32(withDescriptor.trailer, SPLIT_SIGNATURE);
  Put32(withDescriptor.trailer, CrcOf(withDescriptor.content));
  Put32(withDescriptor.trailer, 3);
  Put32(withDescriptor.trailer, 3);
  ZipMaker zip;
  zip.Add(withDescriptor).Stored("b.txt", "B").Finish();
  InstallPackage(zip.Image());
  EXPECT_EQ(Run(), RUN_COMPLETED);
  EXPECT_EQ(Output("a.txt"), "AAA");
  EXPECT_EQ(Output("b.txt"), "B");

  // Without its signature the descriptor is 12 bytes: the walk falls out of step.
  withDescriptor.trailer.erase(withDescriptor.trailer.begin(), withDescriptor.trailer.begin() + 4);
  ZipMaker shortened;
  shortened.Add(withDescriptor).Stored("b.txt", "B").Finish();
  InstallPackage(shortened.Image());
  EXPECT_EQ(Run(), RUN_FAILED);
  // After a 12-byte descriptor, the 16-byte skip lands four bytes into b.txt's local header.
  EXPECT_EQ(LastBox(), INVALID_HEADER);
}

TEST_F(Walker, RefusesAnEntryWithoutAName) {
  ZipMaker zip;
  zip.Stored("", "orphan").Finish();
  InstallPackage(zip.Image());
  EXPECT_EQ(Run(), RUN_FAILED);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{INVALID_HEADER});
  ExpectNothingOutsideFolder();
}

TEST_F(Walker, RefusesNamesThatLeaveTheFolderAndKeepsWhatCameBefore) {
  for (const char* name : {"../evil.txt", "..\\evil.txt", "a/../../evil.txt", "C:evil.txt", "sub/../../", "//srv/x"}) {
    port.boxes.clear();
    ZipMaker zip;
    // first.txt comes before the bad name and last.txt after it, showing the run stops at the bad
    // entry and does not roll back what it already wrote.
    zip.Stored("first.txt", "1").Stored(name, "evil").Stored("last.txt", "2").Finish();
    InstallPackage(zip.Image());
    EXPECT_EQ(Run(), RUN_FAILED) << name;
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{std::string("Entry \"") + name +
                                                   "\" would be written outside the unzip folder - unzip "
                                                   "operation cancelled."});
    EXPECT_EQ(Output("first.txt"), "1");
    EXPECT_FALSE(HasOutput("last.txt"));
    ExpectNothingOutsideFolder();
    // Removed so that the next name's pass checks a first.txt written by its own run.
    port.files.erase("C:\\Out\\first.txt");
  }
}

TEST_F(Walker, ReportsEachShortReadWithItsCode) {
  ZipMaker zip;
  zip.Stored("a.txt", "AAAA").Finish("c");
  const Bytes& whole = zip.Image();
  // central = data start + 4 data bytes, where the central header begins; end adds its 46 fixed
  // bytes and the 5-byte name.
  const size_t central = zip.dataOffsets[0] + 4;
  const size_t end = central + 46 + 5;
  const struct {
    size_t keep;
    int code;
  } cuts[] = {
      {2, 9},                       // signature
      {20, 4},                      // local header
      {32, 1},                      // name
      {zip.dataOffsets[0] + 2, 2},  // data
      {central + 2, 9},             // the next signature
      {central + 30, 6},            // central header
      {central + 48, 1},            // central name
      {end + 10, 7},                // end record
  };
  // Each cut keeps a prefix that ends inside one part. The same code is used for both signatures
  // (9) and for both names (1).
  for (const auto& cut : cuts) {
    port.boxes.clear();
    InstallPackage(Bytes(whole.begin(), whole.begin() + cut.keep), 64, SFXF_OVERWRITE);
    EXPECT_EQ(Run(), RUN_FAILED) << cut.keep;
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{ReadError(cut.code)}) << cut.keep;
  }
}

TEST_F(Walker, SetReportsRecordsShortOnTheNextVolumeToo) {
  // Volume 1 ends inside a record, and volume 2 is too short to hold it.
  ZipMaker zip;
  zip.Stored("a.txt", "AAAA");
  Bytes signatureCut = zip.Image();
  signatureCut.push_back('P');
  Bytes headerCut = zip.Image();
  Put32(headerCut, LOCAL_SIGNATURE);
  headerCut.resize(headerCut.size() + 20);
  const struct {
    Bytes first;
    int code;
  } cuts[] = {{signatureCut, 8}, {headerCut, 3}};
  for (const auto& cut : cuts) {
    port.boxes.clear();
    DiskDrive drive(port, "A:\\SETUP.ZIP");
    drive.AddDisk(cut.first);
    drive.AddDisk(Bytes{'P', 'K'});
    drive.Insert(1);
    InstallPackage({}, 0, SFXF_SPANNED, "A:\\SETUP.EXE");
    EXPECT_EQ(Run(), RUN_FAILED);
    EXPECT_EQ(LastBox(), ReadError(cut.code));
    // Disk 2 was asked for, and a.txt on disk 1 stayed extracted.
    EXPECT_EQ(drive.inserted, 2);
    EXPECT_EQ(Output("a.txt"), "AAAA");
  }
}

TEST_F(Walker, SeeksToTheFirstLocalHeader) {
  ZipMaker zip;
  zip.Stored("a.txt", "A").Finish();
  InstallPackage(zip.Image(), 4096);
  EXPECT_EQ(Run(), RUN_COMPLETED);
  EXPECT_EQ(Output("a.txt"), "A");
}

// A first-record offset beyond what _llseek can reach must not pass for a seek
// that landed: as a 32-bit offset 0xFFFFFFFF is -1, the error value itself.
TEST_F(Walker, UnreachableFirstRecordIsAnIoError) {
  InstallPackage(ZipMaker().Stored("a.txt", "A").Finish().Image());
  SfxConfigFields config = ReadSfxConfig();
  // 0xFFFFFFFF is the same bit pattern as -1.
  config.stubLength = 0xFFFFFFFF;
  SetConfig(config);
  EXPECT_EQ(Run(), RUN_FAILED);
  EXPECT_EQ(LastBox(), "I/O error on file.  Possible cause: file transfer error.");
  EXPECT_FALSE(HasOutput("a.txt"));
}

}  // namespace
}  // namespace tsfx
