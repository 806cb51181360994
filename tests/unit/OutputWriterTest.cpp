/*
 * Tests of writing extracted entries to disk through a whole extraction run. ExtractionFixture
 * supplies InstallPackage, which puts a ZipMaker image in place, and Run, which extracts it and
 * returns the run's result code. The fake `port` records each write size, the files with their DOS
 * time stamps, shown boxes and open handles, so one test can check content, progress and cleanup
 * together. The cases cover buffered writing and progress, deflated data, the meter, time stamps,
 * replacing existing files, a full disk and the refusals of a run.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "FakeView.h"
#include "ZipMaker.h"
#include "common/State.h"
#include "extract/OutputWriter.h"
#include "startup/SfxConfig.h"
#include "ui/ExtractionRun.h"

namespace tsfx {
namespace {

// DOS fields: hours from bit 11, minutes from bit 5, two-second units in the low bits; Time(10,
// 59, 29) is 10<<11 | 59<<5 | 29 = 22397. Date packs years since 1980 from bit 9, month from bit 5
// and day low, so Date(2001, 5, 6) = 21<<9 | 5<<5 | 6 = 10918.
constexpr uint16_t Time(int hours, int minutes, int twoSeconds) {
  return static_cast<uint16_t>(hours << 11 | minutes << 5 | twoSeconds);
}
constexpr uint16_t Date(int year, int month, int day) {
  return static_cast<uint16_t>((year - 1980) << 9 | month << 5 | day);
}

std::string Pattern(size_t size) {
  std::string text(size, '\0');
  // The i / 251 term shifts the letters every 251 bytes, so the text does not repeat every 26
  // bytes and a block written twice or out of place changes the content.
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return text;
}

class OutputWriter : public ExtractionFixture {
 protected:
  // at() throws when the file was never created, failing the test instead of reading an empty
  // record.
  const FakePlatform::File& OutputFile(const std::string& relative) {
    return port.files.at(std::string(FOLDER) + "\\" + relative);
  }
};

// 5000 bytes go out as two full 2048-byte buffers and a 904-byte tail; BytesDone counts only the
// full buffers, 4096.
TEST_F(OutputWriter, WritesInWholeBuffersAndCountsOnlyThoseAsProgress) {
  ZipMaker zip;
  zip.Stored("a.bin", Pattern(5000)).Finish();
  InstallPackage(zip.Image());
  port.writeSizes.clear();
  EXPECT_EQ(Run(), RUN_COMPLETED);
  EXPECT_EQ(port.writeSizes, (std::vector<uint32_t>{2048, 2048, 904}));
  EXPECT_EQ(BytesDone, 4096u);
  EXPECT_EQ(Output("a.bin"), Pattern(5000));
}

TEST_F(OutputWriter, DeflatedEntriesComeOutWhole) {
  const std::string text = Pattern(70000) + std::string(30000, 'z');
  ZipMaker zip;
  zip.Deflated("big.txt", text).Deflated("small.txt", "small").Finish();
  InstallPackage(zip.Image());
  EXPECT_EQ(Run(), RUN_COMPLETED);
  EXPECT_EQ(Output("big.txt"), text);
  EXPECT_EQ(Output("small.txt"), "small");
  EXPECT_EQ(FilesExtracted, 2);
}

// Bytes left after the end of the deflate stream, here ones that begin like a local header, are
// passed over, and the next entry is still found and written.
TEST_F(OutputWriter, ReadsOnPastBytesAfterTheEndOfADeflateStream) {
  ZipEntry padded = Entry("a.txt", "deflated", 8);
  Bytes data = RawDeflate(padded.content);
  data.insert(data.end(), {'P', 'K', 3, 4, 0, 0});
  padded.data = data;
  ZipMaker zip;
  zip.Add(padded).Stored("b.txt", "B").Finish();
  InstallPackage(zip.Image());
  EXPECT_EQ(Run(), RUN_COMPLETED);
  EXPECT_EQ(Output("a.txt"), "deflated");
  EXPECT_EQ(Output("b.txt"), "B");
}

// One meter move per 32 flushes of 2048 bytes is one per 65536 bytes; against a total of 4 * 65536
// that is 25, 50 and 75, and the 100-byte tail moves nothing.
TEST_F(OutputWriter, MovesTheMeterOnceEvery32Flushes) {
  FakeView view;
  MainWindow = &view;
  const size_t size = 3 * 65536 + 100;
  ZipMaker zip;
  zip.Stored("a.bin", Pattern(size)).Finish();
  InstallPackage(zip.Image());
  SfxConfigFields config = ReadSfxConfig();
  config.totalSize = 4 * 65536;
  SetConfig(config);

  MeterVisible = true;
  EXPECT_EQ(Run(), RUN_COMPLETED);
  EXPECT_EQ(view.meterPositions, (std::vector<uint32_t>{25, 50, 75}));
  EXPECT_TRUE(view.controls.at(IDC_METER).invalidated);

  // A hidden meter is not sent its position, but the dialog is still repainted.
  view.meterPositions.clear();
  view.controls.at(IDC_METER).invalidated = false;
  MeterVisible = false;
  // The first run left a.txt in place, so the overwrite flag keeps this run from asking.
  InstallPackage(zip.Image(), 64, SFXF_OVERWRITE);
  SetConfig(config);
  EXPECT_EQ(Run(), RUN_COMPLETED);
  EXPECT_TRUE(view.meterPositions.empty());
  EXPECT_TRUE(view.controls.at(IDC_METER).invalidated);
  MainWindow = nullptr;
}

// Out-of-range fields are clamped (minutes 63 to 59, 31 two-second units to 29, hour 31 to 23,
// month 15 to 12), an all-zero date becomes 1 January 1980, and February 31 leaves the file
// unstamped.
TEST_F(OutputWriter, StampsClampedTimesAndLeavesImpossibleDatesUnset) {
  const struct {
    uint16_t time, date;
    bool stamped;
    uint16_t stampedTime, stampedDate;
  } cases[] = {
      {Time(10, 63, 31), Date(2001, 5, 6), true, Time(10, 59, 29), Date(2001, 5, 6)},
      {Time(31, 0, 0), Date(2001, 15, 6), true, Time(23, 0, 0), Date(2001, 12, 6)},
      {0, 0, true, 0, Date(1980, 1, 1)},
      {Time(12, 0, 0), Date(2001, 2, 31), false, 0, 0},
  };
  for (const auto& c : cases) {
    ZipEntry entry = Entry("a.txt", "x");
    entry.time = c.time;
    entry.date = c.date;
    ZipMaker zip;
    zip.Add(entry).Finish();
    InstallPackage(zip.Image());
    // Each case finds a.txt from the previous one, so it is set after every install.
    OverwriteWithoutPrompt = true;
    EXPECT_EQ(Run(), RUN_COMPLETED);
    const FakePlatform::File& file = OutputFile("a.txt");
    EXPECT_EQ(file.stamped, c.stamped) << c.time << " " << c.date;
    if (c.stamped) {
      EXPECT_EQ(file.dosTime, c.stampedTime);
      EXPECT_EQ(file.dosDate, c.stampedDate);
    }
  }
}

// Yes replaces and goes on, No keeps the old file and goes on to b.txt, and Cancel ends the run
// before b.txt; in each case only the archive handle stays open.
TEST_F(OutputWriter, AsksBeforeReplacingAnExistingFile) {
  const struct {
    int answer;
    int result;
    std::string content;
    bool laterEntry;
  } cases[] = {
      {box::ANSWER_YES, RUN_COMPLETED, "new", true},
      {box::ANSWER_NO, RUN_COMPLETED, "old", true},
      {box::ANSWER_CANCEL, RUN_CANCELLED, "old", false},
  };
  for (const auto& c : cases) {
    port.files.clear();
    port.boxes.clear();
    port.folders = {"C:\\Out"};
    port.AddFile("C:\\Out\\a.txt", "old");
    ZipMaker zip;
    zip.Stored("a.txt", "new").Stored("b.txt", "B").Finish();
    InstallPackage(zip.Image());
    port.answers = {c.answer};
    EXPECT_EQ(Run(), c.result);
    ASSERT_EQ(port.boxes.size(), 1u);
    EXPECT_EQ(port.boxes[0].text, "File C:\\Out\\a.txt already exists.  Overwrite file?");
    EXPECT_EQ(port.boxes[0].style, box::YESNOCANCEL);
    EXPECT_EQ(Output("a.txt"), c.content);
    EXPECT_EQ(HasOutput("b.txt"), c.laterEntry);
    EXPECT_EQ(port.OpenHandles(), 1);  // the archive only
  }
}

TEST_F(OutputWriter, ReplacesWithoutAskingWhenTold) {
  port.folders = {"C:\\Out"};
  port.AddFile("C:\\Out\\a.txt", "old");
  ZipMaker zip;
  zip.Stored("a.txt", "new").Finish();
  InstallPackage(zip.Image(), 64, SFXF_OVERWRITE);
  EXPECT_EQ(Run(), RUN_COMPLETED);
  EXPECT_TRUE(port.boxes.empty());
  EXPECT_EQ(Output("a.txt"), "new");
}

TEST_F(OutputWriter, BringsTheMeterUpToDateBeforeTheQuestion) {
  FakeView view;
  MainWindow = &view;
  MeterVisible = true;
  port.folders = {"C:\\Out"};
  port.AddFile("C:\\Out\\a.txt", "old");
  ZipMaker zip;
  zip.Stored("a.txt", "new").Finish();
  InstallPackage(zip.Image());
  BytesDone = 0;
  // The meter must already show 0 when the question appears.
  port.onBox = [&](const FakePlatform::Box&) { EXPECT_EQ(view.meterPositions, std::vector<uint32_t>{0}); };
  EXPECT_EQ(Run(), RUN_COMPLETED);
  EXPECT_EQ(port.boxes.size(), 1u);
  MainWindow = nullptr;
}

TEST_F(OutputWriter, DiskFullNamesTheFileAndKeepsWhatWasWritten) {
  ZipMaker zip;
  zip.Stored("a.txt", "A").Stored("big.bin", Pattern(10000)).Finish();
  InstallPackage(zip.Image());
  // One byte goes to a.txt, leaving 3000 for big.bin, which is kept at that length with its handle
  // closed.
  port.writeLimit = 1 + 3000;
  EXPECT_EQ(Run(), RUN_FAILED);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Error writing to C:\\Out\\big.bin.  Possible cause: disk full."});
  EXPECT_EQ(Output("a.txt"), "A");
  EXPECT_EQ(Output("big.bin"), Pattern(3000));
  EXPECT_EQ(OutputHandle, NO_FILE);
  EXPECT_EQ(port.OpenHandles(), 1);
}

// An empty entry is written although method 12 is refused for an entry with data below.
TEST_F(OutputWriter, AnEmptyEntryIsCreatedStampedAndCheckedWhateverItsMethod) {
  ZipEntry empty = Entry("empty.txt", "");
  empty.method = 12;
  ZipMaker zip;
  zip.Add(empty).Finish();
  InstallPackage(zip.Image());
  EXPECT_EQ(Run(), RUN_COMPLETED);
  EXPECT_TRUE(HasOutput("empty.txt"));
  EXPECT_TRUE(OutputFile("empty.txt").stamped);
  EXPECT_EQ(FilesExtracted, 1);
}

TEST_F(OutputWriter, RefusesOtherMethodsBadChecksumsAndUncreatableFiles) {
  ZipEntry bzip2 = Entry("a.bz2", "data");
  bzip2.method = 12;
  ZipMaker unsupported;
  unsupported.Add(bzip2).Finish();
  InstallPackage(unsupported.Image());
  EXPECT_EQ(Run(), RUN_FAILED);
  EXPECT_EQ(LastBox(), "Unsupported compression method");

  ZipEntry damaged = Entry("a.txt", "data");
  damaged.crc = 0x12345678;
  ZipMaker badCrc;
  badCrc.Add(damaged).Finish();
  InstallPackage(badCrc.Image());
  OverwriteWithoutPrompt = true;
  EXPECT_EQ(Run(), RUN_FAILED);
  // The message carries the computed CRC, so the expected text is built from CrcOf rather than
  // written out.
  char expected[200];
  std::snprintf(expected, sizeof expected,
                "ZIP damaged: file C:\\Out\\a.txt: Bad CRC %08x (should be 12345678).  Possible cause: file "
                "transfer error.",
                CrcOf(ToBytes("data")));
  EXPECT_EQ(LastBox(), expected);
  EXPECT_EQ(Output("a.txt"), "data");  // complete, stamped and closed
  EXPECT_TRUE(OutputFile("a.txt").stamped);

  // Opening fails before any data is read, so this run reports the creation error instead of the
  // bad CRC.
  port.failingOpens = {"C:\\Out\\a.txt"};
  InstallPackage(badCrc.Image());
  EXPECT_EQ(Run(), RUN_FAILED);
  EXPECT_EQ(LastBox(), "Can't create output file: C:\\Out\\a.txt");
  EXPECT_EQ(OutputHandle, NO_FILE);
}

}  // namespace
}  // namespace tsfx
