// Entry names on their way to the file system and to the user: UTF-8 names,
// their conversion where the system has no wide file functions, device names,
// links already under the unzip folder, and names shown with their controls escaped.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "FakeView.h"
#include "ZipMaker.h"
#include "common/ControlEscapes.h"
#include "common/State.h"
#include "common/Text.h"
#include "common/Utf8.h"
#include "extract/EntryNames.h"
#include "ui/MainDialog.h"

namespace tsfx {
namespace {

// The Zip general-purpose flag bit that marks an entry name as UTF-8; Flagged sets the flags to
// this bit alone.
constexpr uint16_t UTF8_FLAG = 0x0800;
constexpr uint32_t WINDOWS_98 = 0xC0000A04;  // GetVersion on Windows 98
// What Extract reports when the run showed no box at all.
const char* const DONE = "";

// Builds the exact text of a refusal box, so tests can compare whole messages; Outside and Device
// fill in the two most common reasons.
std::string RefusalOf(const std::string& name, const char* what) {
  return "Entry \"" + name + "\" " + what + " - unzip operation cancelled.";
}
std::string Outside(const std::string& name) { return RefusalOf(name, "would be written outside the unzip folder"); }
std::string Device(const std::string& name) { return RefusalOf(name, "names a device, not a file"); }

ZipEntry Flagged(const std::string& name, const std::string& content) {
  ZipEntry entry = Entry(name, content);
  entry.flags = UTF8_FLAG;
  return entry;
}

// --- UTF-8 and escapes -----------------------------------------------------------------

TEST(Utf8, TellsWellFormedNamesFromTheRest) {
  // Overlong forms, surrogate halves, values above U+10FFFF, stray continuation bytes and
  // cut-short sequences must all be rejected, while an empty text counts as valid.
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"plain.txt", true},
      {"caf\xC3\xA9", true},
      {"\xE6\x97\xA5\xE6\x9C\xAC", true},        // two CJK characters
      {"\xF0\x9F\x98\x80", true},                // outside the Basic Multilingual Plane
      {"\xED\x9F\xBF\xEE\x80\x80", true},        // U+D7FF and U+E000, either side of the surrogates
      {"\xEF\xBF\xBF\xF4\x8F\xBF\xBF", true},    // U+FFFF, U+10FFFF
      {"a\xC0\xAF" "b", false},                  // '/' as two bytes
      {"\xE0\x80\xAF", false},                   // '/' as three bytes
      {"\xF0\x80\x80\xAF", false},               // '/' as four bytes
      {"\xC1\xBF", false},                       // overlong U+007F
      {"\xED\xA0\x80", false},                   // high surrogate half
      {"\xED\xBF\xBF", false},                   // low surrogate half
      {"\xF4\x90\x80\x80", false},               // above U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\x80", false},                           // a continuation byte alone
      {"caf\xE9", false},                        // Latin-1
      {"\xE6\x97", false},                       // cut short
      {"\xC3" "A", false},
      {"\xFE\xFF", false},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(IsUtf8(text.data(), text.size()), valid) << text;
}

// The return value is the size needed including the terminator, which is the shown length plus
// one.
TEST(ControlEscapes, WritesControlCharactersAsHex) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain.txt", "plain.txt"},
      {"a\x1B[2Jb", "a\\x1b[2Jb"},
      {"a\n3 file(s)", "a\\x0a3 file(s)"},
      {"\x7F\x01", "\\x7f\\x01"},
      {"caf\xE9", "caf\xE9"},                      // Latin-1 letters stay
      {"csi\x9B" "2J", "csi\\x9b2J"},               // a C1 byte in a name that is no UTF-8
      {"caf\xC3\xA9", "caf\xC3\xA9"},               // UTF-8 letters stay
      {"csi\xC2\x9B" "2J", "csi\\xc2\\x9b2J"},      // U+009B in a UTF-8 name
      {"\xE6\x97\xA5\x9B", "\xE6\\x97\xA5\\x9b"},  // not UTF-8 as a whole: every byte is looked at
  };
  for (const auto& [text, shown] : cases) {
    char out[64];
    EXPECT_EQ(EscapeControls(text.data(), text.size(), out, sizeof out), shown.size() + 1) << text;
    EXPECT_EQ(std::string(out), shown);
  }
  // A six-byte buffer takes "ab\\x1" and its terminator, which cuts the escape short, yet the call
  // still returns 7, the size the full "ab\\x1b" would need.
  char small[6];
  EXPECT_EQ(EscapeControls("ab\x1B", 3, small, sizeof small), 7u);
  EXPECT_STREQ(small, "ab\\x1");
}

// --- Device names ------------------------------------------------------------------------

TEST(DeviceNames, CoverEveryFormWindowsTakesForADevice) {
  // The base names count in any case, with an extension, trailing spaces or dots, or a colon
  // stream after them. Digit 0, two-digit numbers, a prefix or extra letters make an ordinary
  // file.
  const char* devices[] = {"CON", "con", "PrN", "AUX", "NUL", "nul.txt", "NUL ", "NUL.", "NUL .. txt", "Com1",
                           "com9", "Com1.tar.gz", "COM1:", "COM1:stream", "LPT1", "lpt9.x", "PRN.dat", "CONIN$",
                           "conout$.log", "COM\xB9", "lpt\xC2\xB2.txt", "COM\xC2\xB3"};
  for (const char* name : devices) EXPECT_TRUE(IsDeviceName(name, std::strlen(name))) << name;
  const char* files[] = {"COM0", "LPT0", "COM10", "COM", "CON1", "NULL", "xNUL", "a.NUL", " NUL", "CONIN",
                         "COM\xC2\xB4", "COM\xB4", "nul-x", "LPT\xC2"};
  for (const char* name : files) EXPECT_FALSE(IsDeviceName(name, std::strlen(name))) << name;

  // Components are split on both kinds of slash, and a trailing separator or a space before the
  // next one still leaves a device component.
  for (const char* name : {"COM1", "aux", "sub/com1.log", "a\\NUL", "x/y/prn/", "a/NUL /b"})
    EXPECT_TRUE(HasDeviceComponent(name)) << name;
  for (const char* name : {"a/b.txt", "nully/x", "console/log.txt", "com/1"}) EXPECT_FALSE(HasDeviceComponent(name)) << name;
}

// Each run installs a fresh package built from a ZipMaker image and reports the run's result
// together with the last box text.
class EntryNames : public ExtractionFixture {
 protected:
  // The run's result and the text of its last box.
  std::pair<int, std::string> Extract(const ZipMaker& zip, uint32_t flags = 0) {
    port.boxes.clear();
    InstallPackage(zip.Image(), 64, flags);
    const int result = Run();
    return {result, port.boxes.empty() ? DONE : port.boxes.back().text};
  }
  // A package of "before.txt", then the entry.
  std::pair<int, std::string> ExtractFirst(const ZipEntry& entry, uint32_t flags = 0) {
    ZipMaker zip;
    zip.Stored("before.txt", "stays").Add(entry).Finish();
    return Extract(zip, flags);
  }
};

TEST_F(EntryNames, DeviceNamesAreRefusedBeforeAnythingIsWritten) {
  for (const char* name : {"COM1", "aux", "sub/com1.log", "Com1.tar.gz", "COM1:", "LPT1", "PRN.dat", "NUL",
                           "nul.txt", "a/NUL", "NUL ", "CON/", "COM\xC2\xB9"}) {
    // Cleared each time round so that the counts below cover only this name's run.
    port.files.clear();
    port.folders.clear();
    EXPECT_EQ(ExtractFirst(Flagged(name, "data")), std::make_pair(RUN_FAILED, Device(name))) << name;
    EXPECT_EQ(Output("before.txt"), "stays");
    // Two files and only the unzip folder show that nothing was created for the device entry, not
    // even a subfolder such as "sub".
    EXPECT_EQ(port.files.size(), 2u) << name;  // the package and the first entry
    EXPECT_EQ(port.folders, std::set<std::string>{FOLDER}) << name;
    ExpectNothingOutsideFolder();
  }
}

// --- Codings -------------------------------------------------------------------------------

TEST_F(EntryNames, FlaggedNamesGoToTheWideFunctionsAsUtf8) {
  const std::string japanese = "\xE6\x97\xA5\xE6\x9C\xAC";
  ZipMaker zip;
  zip.Add(Flagged(japanese + "/caf\xC3\xA9.txt", "utf-8")).Add(Flagged("plain.txt", "ascii")).Finish();
  EXPECT_EQ(Extract(zip), std::make_pair(RUN_COMPLETED, std::string(DONE)));
  const std::string path = std::string(FOLDER) + "\\" + japanese + "\\caf\xC3\xA9.txt";
  EXPECT_EQ(port.FileText(path), "utf-8");
  EXPECT_EQ(port.files[path].coding, TextCoding::UTF8);
  // Every folder created for a UTF-8 name goes through the UTF-8 functions, the unzip folder
  // itself included.
  EXPECT_EQ(port.utf8Folders, (std::set<std::string>{FOLDER, std::string(FOLDER) + "\\" + japanese}));
  // ASCII reads the same either way and stays on the ANSI functions.
  EXPECT_EQ(port.files[std::string(FOLDER) + "\\plain.txt"].coding, TextCoding::ANSI);
}

TEST_F(EntryNames, UnflaggedNamesPassAsTheirBytes) {
  // An unflagged name keeps its bytes as they are and is written through the ANSI functions.
  EXPECT_EQ(ExtractFirst(Entry("caf\xE9.txt", "ansi")), std::make_pair(RUN_COMPLETED, std::string(DONE)));
  EXPECT_EQ(Output("caf\xE9.txt"), "ansi");
  EXPECT_EQ(port.files[std::string(FOLDER) + "\\caf\xE9.txt"].coding, TextCoding::ANSI);
}

TEST_F(EntryNames, TheFolderJoinsAUtf8NameInUtf8) {
  // The unzip folder's ANSI bytes are converted to UTF-8 when joined to a UTF-8 name, while the
  // unflagged "before.txt" is still written under the folder's ANSI bytes.
  CopyText(UnzipFolder, sizeof UnzipFolder, "C:\\D\xE9p\xF4t");  // ANSI (Latin-1 on the fake)
  EXPECT_EQ(ExtractFirst(Flagged("\xCE\xB1.txt", "alpha")).first, RUN_COMPLETED);
  EXPECT_EQ(port.FileText("C:\\D\xC3\xA9p\xC3\xB4t\\\xCE\xB1.txt"), "alpha");
  EXPECT_EQ(port.FileText("C:\\D\xE9p\xF4t\\before.txt"), "stays");
}

TEST_F(EntryNames, FlaggedNamesThatAreNoUtf8AreRefused) {
  // A name flagged UTF-8 that fails the check is refused, and since its bytes cannot be read as
  // UTF-8 the box shows them in ANSI.
  for (const std::string name : {"a\xC0\xAF" "b.txt", "\xED\xA0\x80.txt", "\xE6\x97.txt", "caf\xE9.txt"}) {
    port.files.clear();
    EXPECT_EQ(ExtractFirst(Flagged(name, "x")),
              std::make_pair(RUN_FAILED, RefusalOf(name, "has a name that is not valid UTF-8")));
    EXPECT_EQ(port.boxes.back().coding, TextCoding::ANSI);  // shown as the bytes they are
    EXPECT_EQ(Output("before.txt"), "stays");
    EXPECT_EQ(port.files.size(), 2u);
  }
}

TEST_F(EntryNames, WithoutWideFunctionsNamesAreConvertedExactlyOrRefused) {
  // This version value is one with no wide file functions, so UTF-8 names must be converted to
  // ANSI before use.
  port.version = WINDOWS_98;
  ZipMaker zip;
  zip.Add(Flagged("caf\xC3\xA9.txt", "latin")).Add(Flagged("\xC3\xA9t\xC3\xA9/", "")).Finish();
  EXPECT_EQ(Extract(zip).first, RUN_COMPLETED);
  EXPECT_EQ(Output("caf\xE9.txt"), "latin");
  EXPECT_EQ(port.files[std::string(FOLDER) + "\\caf\xE9.txt"].coding, TextCoding::ANSI);
  EXPECT_TRUE(port.folders.count(std::string(FOLDER) + "\\\xE9t\xE9"));  // still a folder once shorter

  // U+2215, U+FF0F, U+FF3C, U+FF0E have no exact ANSI form; a best-fit one
  // would be a separator or a dot.
  for (const std::string name : {"a\xE2\x88\x95" "b.txt", "\xEF\xBC\x8F" "x", "\xEF\xBC\xBC" "x", "\xEF\xBC\x8E\xEF\xBC\x8E"}) {
    port.files.clear();
    // Reset so that the check below proves that no folder was created for the refused name.
    port.folders = {FOLDER};
    EXPECT_EQ(ExtractFirst(Flagged(name, "x")),
              std::make_pair(RUN_FAILED, RefusalOf(name, "has a name that cannot be written on this system")));
    EXPECT_EQ(port.boxes.back().coding, TextCoding::UTF8);
    EXPECT_EQ(port.files.size(), 2u) << name;
    EXPECT_EQ(port.folders, std::set<std::string>{FOLDER});
    ExpectNothingOutsideFolder();
  }
}

TEST_F(EntryNames, TheNameLimitCountsTheStoredBytes) {
  std::string name;
  // 196 bytes plus ".txt" makes 200 stored bytes, which is accepted; one more letter makes 201 and
  // is refused. This holds on Windows 98 too, even though the ANSI form would be only 102
  // characters.
  for (int i = 0; i < 98; ++i) name += "\xC3\xA9";  // 196 bytes, 98 characters
  for (uint32_t version : {port.version, WINDOWS_98}) {
    port.version = version;
    // The overwrite flag lets the later runs replace the file left by the earlier one without a
    // question.
    EXPECT_EQ(ExtractFirst(Flagged(name + ".txt", "x"), SFXF_OVERWRITE).first, RUN_COMPLETED);
    EXPECT_EQ(ExtractFirst(Flagged(name + "x.txt", "x"), SFXF_OVERWRITE),
              std::make_pair(RUN_FAILED, std::string("Zip contains filenames longer than are allowed by\nWindows. "
                                                     "Tessel Self-Extractor cannot process this\nZip file.")));
  }
}

// --- What the user reads ---------------------------------------------------------------------

TEST_F(EntryNames, TextsNamingAUtf8EntrySaySo) {
  FakeView view;
  MainWindow = &view;
  const std::string name = "\xE6\x97\xA5\xE6\x9C\xAC.txt";
  port.AddFile(std::string(FOLDER) + "\\" + name, "old");
  // The single queued answer says yes to the overwrite question that the existing file raises.
  port.answers = {box::ANSWER_YES};
  EXPECT_EQ(ExtractFirst(Flagged(name, "new")).first, RUN_COMPLETED);
  ASSERT_EQ(port.boxes.size(), 1u);
  EXPECT_EQ(port.boxes[0].text, "File " + std::string(FOLDER) + "\\" + name + " already exists.  Overwrite file?");
  EXPECT_EQ(port.boxes[0].coding, TextCoding::UTF8);
  EXPECT_EQ(view.Text(IDC_STATUS), "Unzipping " + name);
  EXPECT_EQ(view.controls[IDC_STATUS].coding, TextCoding::UTF8);

  // A plain name after a UTF-8 one sets the status control back to ANSI.
  ExtractFirst(Entry("plain.txt", "x"));
  EXPECT_EQ(view.controls[IDC_STATUS].coding, TextCoding::ANSI);
}

TEST_F(EntryNames, NamesAreShownInThePlatformsDisplayForm) {
  FakeView view;
  MainWindow = &view;
  // The fake display form escapes controls the way the product's helper does, so the tests can see
  // which texts pass through it.
  port.displayForm = [](const std::string& text) {
    char out[SHOWN_NAME_SIZE];
    EscapeControls(text.data(), text.size(), out, sizeof out);
    return std::string(out);
  };
  const std::string name = "a\x1B[2J\n1 file(s) unzipped successfully.txt";
  port.AddFile(std::string(FOLDER) + "\\" + name, "old");
  port.answers = {box::ANSWER_YES};
  EXPECT_EQ(ExtractFirst(Entry(name, "new")).first, RUN_COMPLETED);
  EXPECT_EQ(Output(name), "new");  // written under its own name
  const std::string shown = "a\\x1b[2J\\x0a1 file(s) unzipped successfully.txt";
  EXPECT_EQ(LastBox(), "File " + std::string(FOLDER) + "\\" + shown + " already exists.  Overwrite file?");
  EXPECT_EQ(view.Text(IDC_STATUS), "Unzipping " + shown);
  // A refusal shows its name in display form too.
  EXPECT_EQ(ExtractFirst(Entry("x\x1B/../y", "z")).second, Outside("x\\x1b/../y"));
}

// --- Links already in the unzip folder ----------------------------------------------------------

TEST_F(EntryNames, LinksLeadingOutOfTheFolderAreRefused) {
  port.folders = {FOLDER, "C:\\outside"};
  // Within the unzip folder, one link leads to a folder outside and one leads to a file outside.
  port.links = {{"C:\\Out\\link", "C:\\outside"}, {"C:\\Out\\file.txt", "C:\\outside\\file.txt"}};
  // With the box ticked no question stands between the name and the file.
  for (const std::string name : {"link/x.txt", "link/deeper/x.txt", "link/deeper/", "link/", "file.txt"}) {
    EXPECT_EQ(ExtractFirst(Entry(name, "data"), SFXF_OVERWRITE), std::make_pair(RUN_FAILED, Outside(name))) << name;
    // The folder set is unchanged, so no folder was made along or through the link.
    EXPECT_EQ(port.folders, (std::set<std::string>{FOLDER, "C:\\outside"}));
    EXPECT_FALSE(port.HasFile("C:\\outside\\x.txt"));
    EXPECT_FALSE(port.HasFile("C:\\outside\\file.txt"));
    ExpectNothingOutsideFolder();
  }
}

TEST_F(EntryNames, LinksStayingInsideAndTheFolderItselfAreFollowed) {
  port.folders = {"C:\\Real", "C:\\Real\\sub"};
  // The unzip folder is itself a link, and a link inside its target stays within it; both are
  // followed.
  port.links = {{FOLDER, "C:\\Real"}, {"C:\\Real\\inlink", "C:\\Real\\sub"}};
  EXPECT_EQ(ExtractFirst(Entry("inlink/x.txt", "inside")), std::make_pair(RUN_COMPLETED, std::string(DONE)));
  EXPECT_EQ(port.FileText("C:\\Real\\sub\\x.txt"), "inside");

  // A link that points at itself never resolves, and it is refused as leading outside the folder.
  port.links["C:\\Real\\loop"] = "C:\\Real\\loop";
  EXPECT_EQ(ExtractFirst(Entry("loop/x.txt", "z")).second, Outside("loop/x.txt"));
}

}  // namespace
}  // namespace tsfx
