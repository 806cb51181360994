/*
 * Tests the archive input layer: reading a disk-set volume number from a drive label, choosing and
 * opening the volume file named after the package, prompting for disks, and delivering entry bytes
 * one FetchByte call at a time from memory or from the archive across volume switches. Each test
 * prepares the fake platform held by the fixture (labels, files, scripted box answers, an onBox
 * hook), then calls SwitchVolume, UseMemoryInput, UseArchiveInput and FetchByte directly and
 * checks globals such as CurrentVolume, ArchiveHandle, EntryRemaining and InputCount. Fatal paths
 * are checked through FatalCode's result and the boxes the fake recorded. DiskSet runs whole
 * extractions of one archive cut into volumes at chosen offsets.
 */
#include <gtest/gtest.h>

#include <string>

#include "ZipMaker.h"
#include "archive/ArchiveSource.h"
#include "common/State.h"
#include "common/Text.h"
#include "startup/SfxConfig.h"
#include "ui/ExtractionRun.h"

namespace tsfx {
namespace {

// The text shown when the drive's label does not name disk 2: an unlabelled drive or a label that
// does not parse.
const char* const DISK_MISSING_2 =
    "The disk in the drive appears to be\nmissing or has an incorrect label.\nInsert disk number 2.";

class ArchiveSource : public ExtractionFixture {
 protected:
  // Fetches until FetchByte returns 0; the cast keeps the low eight bits of each 16-bit cell.
  std::string FetchAll() {
    std::string bytes;
    uint16_t cell = 0;
    while (FetchByte(&cell)) bytes += static_cast<char>(cell);
    return bytes;
  }
};

TEST_F(ArchiveSource, ReadsTheVolumeNumberFromTheLabel) {
  // The expected numbers show that one separator character must follow "PKBACK#", that leading
  // non-digits are skipped ("x7y" gives 7), and that the number wraps at 16 bits: 70000 - 65536 =
  // 4464.
  const std::pair<const char*, uint16_t> labels[] = {
      {"PKBACK# 001", 1},   {"PKBACK#.12", 12},      {"PKBACK# x7y", 7},   {"PKBACK# 70000", 70000 - 65536},
      {"PKBACK#001", NO_VOLUME}, {"PKBACK# ", NO_VOLUME}, {"PKBACK#.none", NO_VOLUME}, {"PKBACK", NO_VOLUME},
      {"BACKUP# 001", NO_VOLUME}, {"", NO_VOLUME},
  };
  for (const auto& [label, number] : labels) {
    port.labels["A:"] = label;
    EXPECT_EQ(ReadVolumeNumber("A:"), number) << label;
  }
  // With no label entry at all the drive also reads as NO_VOLUME.
  port.labels.clear();
  EXPECT_EQ(ReadVolumeNumber("A:"), NO_VOLUME);
}

// The volume name replaces the file name's last extension with ZIP, or keeps the package name when
// exe volumes are asked for; a dot in a folder name ("DIR.V2") is not taken as the extension.
TEST_F(ArchiveSource, NamesVolumeFilesAfterThePackage) {
  const struct {
    const char* package;
    bool exe;
    const char* volume;
  } cases[] = {
      {"A:\\SETUP.EXE", false, "A:\\SETUP.ZIP"},
      {"A:\\SETUP.EXE", true, "A:\\SETUP.EXE"},
      {"A:\\my.set.exe", false, "A:\\my.set.ZIP"},
      {"A:\\DIR.V2\\SETUP", false, "A:\\DIR.V2\\SETUP.ZIP"},  // no extension: one is appended
  };
  // The drive already holds disk 3, so each switch to 3 opens the file without any box.
  port.labels["A:"] = "PKBACK# 003";
  for (const auto& c : cases) {
    // With only the expected volume path present, a handle other than NO_FILE proves that exact
    // name was opened.
    port.files.clear();
    port.AddFile(c.volume, "v");
    CopyText(PackagePath, sizeof PackagePath, c.package);
    SwitchVolume(3, c.exe);
    EXPECT_NE(ArchiveHandle, NO_FILE) << c.package;
    EXPECT_EQ(CurrentVolume, 3);
    EXPECT_TRUE(port.boxes.empty());
  }
}

TEST_F(ArchiveSource, AsksForTheRightDiskUntilItIsIn) {
  CopyText(PackagePath, sizeof PackagePath, "A:\\SETUP.EXE");
  port.AddFile("A:\\SETUP.ZIP", "v");
  port.labels["A:"] = "PKBACK# 003";
  // The hook checks that CurrentVolume stays 3 while prompting; the label changes to disk 2 only
  // during the second box, so the first prompt is followed by a read that still finds disk 3 and a
  // second prompt.
  port.onBox = [&](const FakePlatform::Box&) {
    EXPECT_EQ(CurrentVolume, 3);
    if (port.boxes.size() == 2) port.labels["A:"] = "PKBACK# 002";
  };
  SwitchVolume(2, false);
  EXPECT_EQ(CurrentVolume, 2);
  ASSERT_EQ(port.boxes.size(), 2u);
  EXPECT_EQ(port.boxes[0].text, "Please insert disk 2 in drive A:.");
  EXPECT_EQ(port.boxes[0].style, box::OKCANCEL);
  EXPECT_EQ(port.boxes[0].caption, "Tessel Self-Extractor");

  port.boxes.clear();
  port.labels["A:"] = "PKBACK# 003";
  // Cancel at the OK/Cancel prompt is fatal with RUN_FAILED and shows no error box after it.
  port.answers = {box::ANSWER_CANCEL};
  EXPECT_EQ(FatalCode([] { SwitchVolume(2, false); }), RUN_FAILED);
  EXPECT_EQ(port.boxes.size(), 1u);  // no further message
}

TEST_F(ArchiveSource, AnUnlabelledDiskCanBeRetriedIgnoredOrAbandoned) {
  CopyText(PackagePath, sizeof PackagePath, "A:\\SETUP.EXE");
  port.AddFile("A:\\SETUP.ZIP", "v");
  // With no label the prompt is the Abort/Retry/Ignore box; Retry reads the drive again and asks
  // again, and Ignore accepts the drive so CurrentVolume becomes 2 with no label saying so.
  port.answers = {box::ANSWER_RETRY, box::ANSWER_IGNORE};
  SwitchVolume(2, false);
  EXPECT_EQ(CurrentVolume, 2);
  ASSERT_EQ(port.boxes.size(), 2u);
  EXPECT_EQ(port.boxes[0].text, DISK_MISSING_2);
  EXPECT_EQ(port.boxes[0].style, box::ABORTRETRYIGNORE | box::ICONQUESTION);

  port.boxes.clear();
  port.labels["A:"] = "PKBACK#002";  // not a disk-set label
  port.answers = {box::ANSWER_ABORT};
  EXPECT_EQ(FatalCode([] { SwitchVolume(2, false); }), RUN_FAILED);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{DISK_MISSING_2});

  // Ignore takes whatever disk is in; a missing volume file is then corrupt.
  port.boxes.clear();
  // Removing every file makes the open after Ignore fail, which reports a corrupt header and
  // leaves ArchiveHandle as NO_FILE.
  port.files.clear();
  port.answers = {box::ANSWER_IGNORE};
  EXPECT_EQ(FatalCode([] { SwitchVolume(2, false); }), RUN_FAILED);
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{DISK_MISSING_2, HEADER_CORRUPT_TEXT}));
  EXPECT_EQ(ArchiveHandle, NO_FILE);
}

TEST_F(ArchiveSource, MemoryInputDeliversExactlyItsBytes) {
  const uint8_t block[] = {1, 2, 3};
  UseMemoryInput(block, sizeof block);
  EXPECT_EQ(FetchAll(), std::string("\1\2\3"));
  // Once the memory block is used up the fetch returns 0 and leaves the cell's old value (77)
  // untouched.
  uint16_t cell = 77;
  EXPECT_EQ(FetchByte(&cell), 0);
  EXPECT_EQ(cell, 77);
}

TEST_F(ArchiveSource, AnEmptyEntryEndsAtTheFirstFetch) {
  port.AddFile("C:\\a.zip", "abc");
  ArchiveHandle = Port().Open("C:\\a.zip", OpenMode::ReadDenyWrite);
  // With nothing left in the entry the first fetch returns 0 without reading, so the file position
  // stays at 0.
  EntryRemaining = 0;
  UseArchiveInput();
  uint16_t cell = 5;
  EXPECT_EQ(FetchByte(&cell), 0);
  EXPECT_EQ(Port().Seek(ArchiveHandle, 0, SEEK_FROM_CURRENT), 0);
}

TEST_F(ArchiveSource, AShortRefillOfASingleFileIsReadError2) {
  port.AddFile("C:\\a.zip", std::string(3000, 'x'));
  CopyText(PackagePath, sizeof PackagePath, "C:\\a.zip");
  ArchiveHandle = Port().Open("C:\\a.zip", OpenMode::ReadDenyWrite);
  // The entry claims 4000 bytes but the file holds 3000; a short refill of a single-file archive
  // is fatal with read error 2.
  EntryRemaining = 4000;
  UseArchiveInput();
  EXPECT_EQ(FatalCode([] {
              uint16_t cell;
              while (FetchByte(&cell)) {
              }
            }),
            RUN_FAILED);
  EXPECT_EQ(LastBox(), ReadError(2));
}

TEST_F(ArchiveSource, AnEmptyNextVolumeEndsTheEntryWithoutStaleBytes) {
  CopyText(PackagePath, sizeof PackagePath, "A:\\SETUP.EXE");
  SpannedSet = true;
  DiskDrive drive(port, "A:\\SETUP.ZIP");
  // Disk 1 holds 2048 bytes and disk 2 none, while the entry claims 3000: after 2048 bytes the
  // source switches once (one prompt, inserted 2), finds nothing, and ends the entry with
  // InputCount 0, so later fetches return 0 without handing out the earlier buffer again.
  drive.AddDisk(ToBytes(std::string(2048, 'x')));
  drive.AddDisk({});
  drive.Insert(1);
  SwitchVolume(1, false);
  EntryRemaining = 3000;
  UseArchiveInput();
  EXPECT_EQ(FetchAll(), std::string(2048, 'x'));
  EXPECT_EQ(drive.inserted, 2);
  EXPECT_EQ(InputCount, 0);
  uint16_t cell = 9;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(FetchByte(&cell), 0);
  EXPECT_EQ(cell, 9);
  EXPECT_EQ(port.boxes.size(), 1u);  // asked for disk 2 once, and for nothing more
}

// A stored and a deflated entry whose data cross from disk to disk, split
// inside a 2048-byte chunk or exactly where one ends.
class DiskSet : public ArchiveSource {
 protected:
  void SetUp() override {
    ArchiveSource::SetUp();
    // one.bin holds 6000 stored bytes, dir/two.txt 9004 deflated bytes and three.txt one stored
    // byte, so a cut can land inside stored or deflated data.
    zip.Stored("one.bin", first).Deflated("dir/two.txt", second).Stored("three.txt", "3").Finish();
  }
  // Cuts are offsets into the archive where one disk ends and the next begins.
  void RunSet(uint32_t flags, const std::vector<size_t>& cuts) {
    const Bytes& archive = zip.Image();
    const uint32_t stub = (flags & SFXF_EXE_VOLUMES) ? 512 : 0;
    InstallPackage({}, stub, flags, "A:\\SETUP.EXE");
    DiskDrive drive(port, (flags & SFXF_EXE_VOLUMES) ? "A:\\SETUP.EXE" : "A:\\SETUP.ZIP");
    // Only disk 1 starts with the stub, since the vector is cleared after each disk; cuts {d+1000,
    // d+3048} give disk 1 stub plus archive[0, d+1000), disk 2 archive[d+1000, d+3048) and disk 3
    // the rest.
    Bytes volume(stub, 'S');
    size_t from = 0;
    for (size_t cut : cuts) {
      volume.insert(volume.end(), archive.begin() + from, archive.begin() + cut);
      drive.AddDisk(volume);
      volume.clear();
      from = cut;
    }
    volume.insert(volume.end(), archive.begin() + from, archive.end());
    drive.AddDisk(volume);
    drive.Insert(1);

    EXPECT_EQ(Run(), RUN_COMPLETED);
    EXPECT_EQ(Output("one.bin"), first);
    EXPECT_EQ(Output("dir\\two.txt"), second);
    EXPECT_EQ(Output("three.txt"), "3");
    // One insertion per disk and one OK/Cancel prompt per switch: two cuts make three disks and
    // two boxes.
    EXPECT_EQ(drive.inserted, static_cast<int>(cuts.size() + 1));
    for (const auto& shown : port.boxes) EXPECT_EQ(shown.style, box::OKCANCEL) << shown.text;
    EXPECT_EQ(port.boxes.size(), cuts.size());
  }
  const std::string first = std::string(3000, 'a') + std::string(3000, 'b');
  const std::string second = std::string(9000, 'c') + "tail";
  ZipMaker zip;
  size_t FirstData() const { return zip.dataOffsets[0]; }
};

TEST_F(DiskSet, ZipVolumesCrossInsideAChunkAndAtItsEnd) {
  // Refills after the switch start afresh: 1000 bytes, then 2048 ending at 3048.
  RunSet(SFXF_SPANNED, {FirstData() + 1000, FirstData() + 3048});
}

TEST_F(DiskSet, ExeVolumesCrossAtAChunkEndAndInsideOne) {
  // The first cut falls exactly one 2048-byte chunk into one.bin's data; the second, at 5000, lies
  // inside a later chunk.
  RunSet(SFXF_SPANNED | SFXF_EXE_VOLUMES, {FirstData() + 2048, FirstData() + 5000});
}

TEST_F(DiskSet, VolumesEndingBetweenRecordsAndInsideDeflatedData) {
  // The first cut is the end of one.bin's 6000 data bytes, so disk 2 starts with the next local
  // header; the second lies 5 bytes into two.txt's deflated data.
  RunSet(SFXF_SPANNED, {FirstData() + 6000, zip.dataOffsets[1] + 5});
}

TEST_F(DiskSet, AnUnlabelledDiskIsTakenOnIgnore) {
  ZipMaker zip;
  zip.Stored("a.txt", std::string(5000, 'a')).Finish();
  InstallPackage({}, 0, SFXF_SPANNED, "A:\\SETUP.EXE");
  DiskDrive drive(port, "A:\\SETUP.ZIP");
  const Bytes& archive = zip.Image();
  // The cut at 3000 lies inside a.txt's data; disk 2 has no label, so the prompt for it is
  // followed by the Abort/Retry/Ignore box and Ignore takes the disk.
  drive.AddDisk(Bytes(archive.begin(), archive.begin() + 3000));
  drive.AddUnlabelledDisk(Bytes(archive.begin() + 3000, archive.end()));
  drive.Insert(1);
  port.answers = {box::ANSWER_OK, box::ANSWER_IGNORE};
  EXPECT_EQ(Run(), RUN_COMPLETED);
  EXPECT_EQ(Output("a.txt"), std::string(5000, 'a'));
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"Please insert disk 2 in drive A:.", DISK_MISSING_2}));
  EXPECT_EQ(CurrentVolume, 2);
}

TEST_F(DiskSet, AbortAtAPromptEndsTheRunQuietly) {
  ZipMaker zip;
  zip.Stored("a.txt", std::string(5000, 'a')).Finish();
  InstallPackage({}, 0, SFXF_SPANNED, "A:\\SETUP.EXE");
  // Only disk 1 exists; Cancel at the prompt for disk 2 fails the run with no further box and no
  // open handles.
  port.AddFile("A:\\SETUP.ZIP", Bytes(zip.Image().begin(), zip.Image().begin() + 3000));
  port.labels["A:"] = "PKBACK# 001";
  port.answers = {box::ANSWER_CANCEL};
  EXPECT_EQ(Run(), RUN_FAILED);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Please insert disk 2 in drive A:."});
  EXPECT_EQ(port.OpenHandles(), 0);  // the old volume was closed before the prompt
}

}  // namespace
}  // namespace tsfx
