/*
 * Tests start-up in two stages. The first stage takes whole command lines, splits off the command
 * tail and parses the AUTO/NOAUTO switches and their folder, checking the globals these leave set.
 * The second stage runs the whole of Startup on packages built by PackageFixture. A hook on the
 * fake port's main dialog snapshots the globals at the moment the dialog would open, because
 * start-up frees them before it returns. Most tests walk a table of cases and reset the port
 * fields and dialog state that earlier cases changed. After each run, ExpectReleased checks that
 * every handle and block is given back, whichever way the run ended.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "StartupPackage.h"
#include "catalogue/Catalogue.h"
#include "common/State.h"
#include "common/Text.h"
#include "startup/SfxConfig.h"
#include "startup/Startup.h"
#include "ui/ExtractionRun.h"

namespace tsfx {
namespace {

const char* const INCOMPLETE_TEXT = "This is an incomplete self-extractor;\nplease re-create the file and try again.";
const char* const OLD_WINDOWS_TEXT = "This 32-bit self-extracting Zip file requires Windows 95, 98 or NT";
const char* const FOLDER_ARGUMENT_TEXT = "Error in folder name specfied on the command line.";
const char* const HEADER_FOLDER = "C:\\Header";

// ---------------------------------------------------------------------------
// The command tail and the AUTO/NOAUTO switches, from the whole command line.

struct SwitchCase {
  const char* commandLine;
  bool autoBefore;  // SFXF_AUTO
  const char* tail;
  bool autoAfter;
  std::string folder;
};

// As these cases show, the tail drops the program name and one following space, quoted or not, and
// keeps trailing spaces, while an unclosed quote leaves no tail. Switches are matched
// case-insensitively after '/' or '-', even inside a word, but only the first switch character is
// examined, so "a-b /auto" and "/unzip /auto" set nothing. Text after AUTO becomes the folder,
// taking a quoted part or else the rest of the tail. "/NOA" is too short to clear AutoUnzip.
const SwitchCase SWITCH_CASES[] = {
    {"setup.exe", false, "", false, HEADER_FOLDER},
    {"", false, "", false, HEADER_FOLDER},
    {"setup.exe -info", false, "-info", false, HEADER_FOLDER},
    {"setup.exe  /auto", false, " /auto", true, HEADER_FOLDER},
    {"\"C:\\Program Files\\setup.exe\" /auto", false, " /auto", true, HEADER_FOLDER},
    {"\"C:\\Program Files\\setup.exe\"", false, "", false, HEADER_FOLDER},
    {"\"C:\\unterminated /auto", false, "", false, HEADER_FOLDER},
    {"setup.exe /auto   ", false, "/auto   ", true, HEADER_FOLDER},
    {"setup.exe /auto \"C:\\Out Dir\" more words", false, "/auto \"C:\\Out Dir\" more words", true, "C:\\Out Dir"},
    {"setup.exe /auto C:\\Out more", false, "/auto C:\\Out more", true, "C:\\Out more"},
    {"setup.exe /auto \"\"", false, "/auto \"\"", true, ""},
    {"setup.exe /auto \"C:\\Unclosed", false, "/auto \"C:\\Unclosed", true, "C:\\Unclosed"},
    {"setup.exe /autoc:\\out", false, "/autoc:\\out", true, std::string("C\x1A\\OUT")},
    {"setup.exe /AUTOEXEC", false, "/AUTOEXEC", true, "EXEC"},
    {"setup.exe -Auto", false, "-Auto", true, HEADER_FOLDER},
    {"setup.exe x/auto", false, "x/auto", true, HEADER_FOLDER},
    {"setup.exe -noauto", true, "-noauto", false, HEADER_FOLDER},
    {"setup.exe /NOAUTOMATIC", true, "/NOAUTOMATIC", false, HEADER_FOLDER},
    {"setup.exe /NOA", true, "/NOA", true, HEADER_FOLDER},
    {"setup.exe /aut", false, "/aut", false, HEADER_FOLDER},
    {"setup.exe a-b /auto", false, "a-b /auto", false, HEADER_FOLDER},
    {"setup.exe /unzip /auto", false, "/unzip /auto", false, HEADER_FOLDER},
};

using SwitchTest = ProcessFixture;

TEST_F(SwitchTest, CommandLinesGiveTheirTailAndSwitches) {
  for (const SwitchCase& c : SWITCH_CASES) {
    SCOPED_TRACE(c.commandLine);
    // UnzipFolder and AutoUnzip are reset for each case, so a case that leaves the folder alone
    // must leave HEADER_FOLDER in place.
    CopyText(UnzipFolder, MAX_PATH_TEXT, HEADER_FOLDER);
    AutoUnzip = c.autoBefore;
    const char* tail = CommandTail(c.commandLine);
    EXPECT_STREQ(tail, c.tail);
    // ParseAutoSwitch may write into its argument, so it gets a writable copy of the tail.
    std::vector<char> writable(tail, tail + std::strlen(tail) + 1);
    ParseAutoSwitch(writable.data());
    EXPECT_EQ(AutoUnzip, c.autoAfter);
    EXPECT_EQ(std::string(UnzipFolder), c.folder);
  }
}

TEST_F(SwitchTest, AFolderThatFillsUnzipFolderIsTakenWhole) {
  // 3+257 = 260 characters; the refusal test below shows that 261 characters is one too many.
  const std::string folder = "C:\\" + std::string(257, 'f');
  std::string tail = "/auto " + folder;
  ParseAutoSwitch(tail.data());
  EXPECT_EQ(std::string(UnzipFolder), folder);
  // Only the quoted part counts against the limit.
  tail = "/auto \"" + folder + "\" " + std::string(300, 'x');
  ParseAutoSwitch(tail.data());
  EXPECT_EQ(std::string(UnzipFolder), folder);
}

TEST_F(SwitchTest, AFolderTooLongForUnzipFolderIsRefusedNotCut) {
  CopyText(UnzipFolder, MAX_PATH_TEXT, HEADER_FOLDER);
  // The first tail is unquoted with 3+258 = 261 characters; the second is quoted with 403. Both
  // must raise FatalError with exactly one error box and leave UnzipFolder unchanged.
  for (std::string tail : {"/auto C:\\" + std::string(258, 'f'), "/auto \"C:\\" + std::string(400, 'f') + "\""}) {
    port.boxes.clear();
    EXPECT_THROW(ParseAutoSwitch(tail.data()), FatalError);
    ASSERT_EQ(port.boxes.size(), 1u);
    EXPECT_EQ(port.boxes[0].text, FOLDER_ARGUMENT_TEXT);
    EXPECT_EQ(port.boxes[0].style, box::ICONERROR);
    EXPECT_STREQ(UnzipFolder, HEADER_FOLDER);
  }
}

// ---------------------------------------------------------------------------
// The whole start-up on a package.

class StartupTest : public PackageFixture {
 protected:
  // What the dialog sees when it opens.
  struct DialogState {
    int shown = 0;
    std::vector<uint8_t> catalogueTemplate;
    std::string unzipFolder, caption, packagePath, currentFolder;
    bool autoUnzip = false, overwrite = false, encrypted = false, newShell = false, shellBrowser = false;
    bool spanned = false, exeVolumes = false, startupMessageKept = false;
  };

  void SetUp() override {
    PackageFixture::SetUp();
    // Start-up releases the catalogue and its buffers before returning, so the hook copies
    // everything the tests check at the point where the dialog opens.
    port.onMainDialog = [this] {
      ++dialog.shown;
      const uint8_t* entry = reinterpret_cast<const uint8_t*>(Message(MAIN_DIALOG_TEMPLATE));
      // The first MAIN_TEMPLATE_COPY bytes of the catalogue entry are kept, so the test can
      // compare them with the template the port was handed.
      dialog.catalogueTemplate.assign(entry, entry + MAIN_TEMPLATE_COPY);
      dialog.unzipFolder = UnzipFolder;
      dialog.caption = CaptionText;
      dialog.packagePath = PackagePath;
      dialog.currentFolder = port.currentFolder;
      dialog.autoUnzip = AutoUnzip;
      dialog.overwrite = OverwriteWithoutPrompt;
      dialog.encrypted = EntryEncrypted;
      dialog.newShell = NewShell;
      dialog.shellBrowser = ShellBrowserLoaded;
      dialog.spanned = SpannedSet;
      dialog.exeVolumes = ExeVolumes;
      dialog.startupMessageKept = StartupMessage != nullptr;
    };
  }

  // Everything start-up took is given back, whichever way it ended.
  void ExpectReleased() {
    EXPECT_EQ(port.OpenHandles(), 0);
    EXPECT_EQ(ArchiveHandle, NO_FILE);
    // Each buffer start-up may allocate must be null again; the casts let pointers of different
    // types share one list.
    for (const void* block : {static_cast<const void*>(InflateWindow), static_cast<const void*>(InputBuffer),
                              static_cast<const void*>(OutputBuffer), static_cast<const void*>(CaptionText),
                              static_cast<const void*>(InfoText), static_cast<const void*>(MessageBuffer),
                              static_cast<const void*>(StartupMessage)})
      EXPECT_EQ(block, nullptr);
  }

  DialogState dialog;
};

TEST_F(StartupTest, ACompletedRunShowsTheDialogFromTheCatalogueTemplate) {
  MakePackage();
  EXPECT_EQ(RunStartup(), EXIT_OK);
  EXPECT_TRUE(port.boxes.empty());
  ASSERT_EQ(dialog.shown, 1);
  // The port must receive the catalogue's template as it stood when the dialog opened.
  EXPECT_EQ(port.mainDialogTemplate, dialog.catalogueTemplate);
  ASSERT_FALSE(port.mainDialogTemplate.empty());
  EXPECT_EQ(port.mainDialogTemplate[0], 0xC4);
  EXPECT_EQ(dialog.unzipFolder, "C:\\Out");
  EXPECT_EQ(dialog.packagePath, PACKAGE_PATH);
  EXPECT_TRUE(dialog.newShell);
  EXPECT_TRUE(dialog.shellBrowser);
  ExpectReleased();
}

TEST_F(StartupTest, ADialogThatCannotBeShownIsNoSuccess) {
  MakePackage();
  // When the fake port reports that the dialog could not be shown, start-up fails without showing
  // any box.
  port.mainDialogShown = false;
  EXPECT_EQ(RunStartup(), EXIT_FAILED);
  EXPECT_TRUE(port.boxes.empty());
  ExpectReleased();
}

struct Refusal {
  const char* name;
  // Runs before MakePackage, to change the package options or the fake port.
  std::function<void(PackageOptions&, FakePlatform&)> configure;
  // Runs after MakePackage and is followed by Publish; it receives the end record's offset so that
  // it can cut the file there.
  std::function<void(std::vector<uint8_t>&, uint32_t endRecordAt)> damage;
  const char* tail;
  const char* text;  // the one box, or null for none
  unsigned style;
  int exitCode;
  bool dialog;
};

// The order of checks can be read from these cases. The entry-point check comes before -info,
// while the complete marker and the Windows version are checked only after it. -info is matched
// case-sensitively but anywhere in the tail, and without header strings its box is empty.
const Refusal REFUSALS[] = {
    {"entry point moved", [](PackageOptions& s, FakePlatform&) { s.entryPoint = 0x9999; }, nullptr, "", DAMAGED_TEXT,
     box::ICONERROR, EXIT_FAILED, false},
    {"Windows 3.x", [](PackageOptions&, FakePlatform& p) { p.version = 0x80000A03; }, nullptr, "", OLD_WINDOWS_TEXT,
     box::OK, EXIT_FAILED, false},
    {"incomplete", [](PackageOptions& s, FakePlatform&) { s.completeMarker = 0; }, nullptr, "", INCOMPLETE_TEXT,
     box::ICONERROR, EXIT_FAILED, false},
    {"stub changed", nullptr, [](std::vector<uint8_t>& image, uint32_t) { image[0x10] ^= 1; }, "",
     HEADER_CORRUPT_TEXT, box::ICONERROR, EXIT_FAILED, false},
    {"cut before the end record", nullptr, [](std::vector<uint8_t>& image, uint32_t end) { image.resize(end); }, "",
     DAMAGED_TEXT, box::ICONERROR, EXIT_FAILED, false},
    {"package unreadable", [](PackageOptions&, FakePlatform& p) { p.failingOpens.insert(PACKAGE_PATH); }, nullptr, "",
     HEADER_CORRUPT_TEXT, box::ICONERROR, EXIT_FAILED, false},
    {"-info", nullptr, nullptr, "-info", "Built for the tests", box::OK, EXIT_OK, false},
    {"-info inside a word", nullptr, nullptr, " x-infoy", "Built for the tests", box::OK, EXIT_OK, false},
    {"-INFO", nullptr, nullptr, "-INFO", nullptr, 0, EXIT_OK, true},
    {"-info with /auto", nullptr, nullptr, " /auto -info", "Built for the tests", box::OK, EXIT_OK, false},
    {"-info without header strings", [](PackageOptions& s, FakePlatform&) { s.headerStrings = false; }, nullptr,
     "-info", "", box::OK, EXIT_OK, false},
    {"-info before the complete marker", [](PackageOptions& s, FakePlatform&) { s.completeMarker = 0; }, nullptr,
     "-info", "Built for the tests", box::OK, EXIT_OK, false},
    {"-info before the version", [](PackageOptions&, FakePlatform& p) { p.version = 0x80000A03; }, nullptr, "-info",
     "Built for the tests", box::OK, EXIT_OK, false},
    {"-info after the entry point", [](PackageOptions& s, FakePlatform&) { s.entryPoint = 0x9999; }, nullptr, "-info",
     DAMAGED_TEXT, box::ICONERROR, EXIT_FAILED, false},
};

TEST_F(StartupTest, EachWayToEndBeforeTheDialog) {
  for (const Refusal& r : REFUSALS) {
    SCOPED_TRACE(r.name);
    port.boxes.clear();
    // The "package unreadable" and "Windows 3.x" cases change the port, so each case first
    // restores an openable file and the NT 5.1 version used below.
    port.failingOpens.clear();
    port.version = 0x0A280105;
    dialog.shown = 0;
    PackageOptions options;
    if (r.configure) r.configure(options, port);
    MakePackage(options);
    if (r.damage) {
      r.damage(image, endRecordAt);
      Publish();
    }
    EXPECT_EQ(RunStartup(r.tail), r.exitCode);
    EXPECT_EQ(dialog.shown, r.dialog ? 1 : 0);
    if (r.text) {
      ASSERT_EQ(port.boxes.size(), 1u);
      EXPECT_EQ(port.boxes[0].text, r.text);
      EXPECT_EQ(port.boxes[0].caption, ProgramTitle);
      EXPECT_EQ(port.boxes[0].style, r.style);
    } else {
      EXPECT_TRUE(port.boxes.empty());
    }
    ExpectReleased();
  }
}

struct StartupMessageCase {
  uint32_t flags;
  std::string message, caption;
  int answer;
  unsigned style;  // of the box; unused without a message
  const char* boxCaption;
  bool dialog;
};

TEST_F(StartupTest, TheStartupMessageAsksAsTheFlagsSay) {
  // With a message, the box's buttons follow the prompt flags: OK alone, Yes/No for
  // SFXF_PROMPT_CHOICE, or OK/Cancel for both flags. No or Cancel skips the dialog and still exits
  // with EXIT_OK. The caption is used only with SFXF_CUSTOM_CAPTION and a non-empty caption. An
  // empty message shows no box at all.
  const StartupMessageCase cases[] = {
      {0, "Hello", "", box::ANSWER_OK, box::OK | box::TASKMODAL, ProgramTitle, true},
      {SFXF_PROMPT_OKCANCEL, "Hello", "", box::ANSWER_OK, box::OK | box::TASKMODAL, ProgramTitle, true},
      {SFXF_PROMPT_CHOICE, "Hello", "", box::ANSWER_YES, box::YESNO | box::TASKMODAL, ProgramTitle, true},
      {SFXF_PROMPT_CHOICE, "Hello", "", box::ANSWER_NO, box::YESNO | box::TASKMODAL, ProgramTitle, false},
      {SFXF_PROMPT_CHOICE | SFXF_PROMPT_OKCANCEL, "Hello", "", box::ANSWER_OK, box::OKCANCEL | box::TASKMODAL,
       ProgramTitle, true},
      {SFXF_PROMPT_CHOICE | SFXF_PROMPT_OKCANCEL, "Hello", "", box::ANSWER_CANCEL, box::OKCANCEL | box::TASKMODAL,
       ProgramTitle, false},
      {SFXF_CUSTOM_CAPTION, "Hello", "My Setup", box::ANSWER_OK, box::OK | box::TASKMODAL, "My Setup", true},
      {SFXF_CUSTOM_CAPTION, "Hello", "", box::ANSWER_OK, box::OK | box::TASKMODAL, ProgramTitle, true},
      {0, "Hello", "My Setup", box::ANSWER_OK, box::OK | box::TASKMODAL, ProgramTitle, true},
      {SFXF_PROMPT_CHOICE, "", "", 0, 0, nullptr, true},
  };
  for (const StartupMessageCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.flags << " answer " << c.answer << " " << c.caption);
    port.boxes.clear();
    dialog.shown = 0;
    PackageOptions options;
    options.flags = c.flags;
    options.message = c.message;
    options.caption = c.caption;
    MakePackage(options);
    // An answer of 0 queues nothing; it is used only by the case without a message, where no box
    // asks.
    if (c.answer) port.answers.push_back(c.answer);
    EXPECT_EQ(RunStartup(), EXIT_OK);
    EXPECT_EQ(dialog.shown, c.dialog ? 1 : 0);
    if (c.message.empty()) {
      EXPECT_TRUE(port.boxes.empty());
      continue;
    }
    ASSERT_EQ(port.boxes.size(), 1u);
    EXPECT_EQ(port.boxes[0].text, c.message);
    EXPECT_EQ(port.boxes[0].caption, c.boxCaption);
    EXPECT_EQ(port.boxes[0].style, c.style);
    if (c.dialog) {
      // The start-up message must already be freed when the dialog opens.
      EXPECT_FALSE(dialog.startupMessageKept);
    }
    ExpectReleased();
  }
}

struct FlagCase {
  uint32_t flags;
  bool overwrite, encrypted, autoUnzip;
  const char* caption;
};

TEST_F(StartupTest, EachFlagReachesTheDialog) {
  // options.caption is always "My Setup", so only SFXF_CUSTOM_CAPTION may bring it into
  // CaptionText. The sixth case sets bits that are expected to change none of these fields.
  const FlagCase cases[] = {
      {0, false, false, false, ""},
      {SFXF_OVERWRITE, true, false, false, ""},
      {SFXF_ENCRYPTED, false, true, false, ""},
      {SFXF_AUTO, false, false, true, ""},
      {SFXF_CUSTOM_CAPTION, false, false, false, "My Setup"},
      {0x20 | 0x400 | 0x4000 | 0x200000 | 0x80000000, false, false, false, ""},
      {SFXF_OVERWRITE | SFXF_ENCRYPTED | SFXF_AUTO | SFXF_CUSTOM_CAPTION | SFXF_CRC_AFTER_HEADERS |
           SFXF_INSTALL_VERB | SFXF_SETUP_TITLE,
       true, true, true, "My Setup"},
  };
  for (const FlagCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.flags);
    dialog = {};
    PackageOptions options;
    options.flags = c.flags;
    options.caption = "My Setup";
    MakePackage(options);
    EXPECT_EQ(RunStartup(), EXIT_OK);
    ASSERT_EQ(dialog.shown, 1);
    EXPECT_EQ(dialog.overwrite, c.overwrite);
    EXPECT_EQ(dialog.encrypted, c.encrypted);
    EXPECT_EQ(dialog.autoUnzip, c.autoUnzip);
    EXPECT_EQ(dialog.caption, c.caption);
    EXPECT_FALSE(dialog.spanned);
  }
}

TEST_F(StartupTest, ADiskSetSkipsTheEndRecordAndKnowsItsVolumeNames) {
  for (uint32_t flags : {SFXF_SPANNED, SFXF_SPANNED | SFXF_EXE_VOLUMES}) {
    SCOPED_TRACE(flags);
    dialog = {};
    // Gives drive C: a volume label in the form a disk set uses.
    port.labels["C:"] = "PKBACK# 001";
    PackageOptions options;
    options.flags = flags;
    MakePackage(options);
    // The package is cut just before its end record; start-up succeeds all the same, which shows
    // it skips the end-record check for SFXF_SPANNED.
    image.resize(endRecordAt);  // the end record stands on the last disk
    Publish();
    EXPECT_EQ(RunStartup(), EXIT_OK);
    EXPECT_TRUE(port.boxes.empty());
    ASSERT_EQ(dialog.shown, 1);
    EXPECT_TRUE(dialog.spanned);
    EXPECT_EQ(dialog.exeVolumes, (flags & SFXF_EXE_VOLUMES) != 0);
    EXPECT_EQ(dialog.unzipFolder, "C:\\Out");
  }
}

TEST_F(StartupTest, SwitchesApplyAfterTheFlags) {
  PackageOptions options;
  options.flags = SFXF_AUTO;
  MakePackage(options);
  // NOAUTO on the command line clears the AUTO that the flags set.
  EXPECT_EQ(RunStartup(" /NOAUTO"), EXIT_OK);
  EXPECT_FALSE(dialog.autoUnzip);
  options.flags = 0;
  // MakePackage rebuilds and republishes the package so that the second run starts from flags 0.
  MakePackage(options);
  EXPECT_EQ(RunStartup(" /auto \"D:\\Unzipped here\""), EXIT_OK);
  EXPECT_TRUE(dialog.autoUnzip);
  EXPECT_EQ(dialog.unzipFolder, "D:\\Unzipped here");
}

TEST_F(StartupTest, EastAsianCodePagesGetTheirFont) {
  for (uint32_t codePage : {874u, 932u, 936u, 949u, 950u, 1252u, 437u, 1250u}) {
    SCOPED_TRACE(codePage);
    // Of the listed code pages, only 874, 932, 936, 949 and 950 fall in this range.
    const bool asian = codePage >= 874 && codePage <= 950;
    port.codePage = codePage;
    // asianFonts counts font creations on the port, so it is cleared for each case to expect
    // exactly one or none.
    port.asianFonts = 0;
    MakePackage();
    EXPECT_EQ(RunStartup(), EXIT_OK);
    EXPECT_EQ(UseAsianFont, asian);
    EXPECT_EQ(port.asianFonts, asian ? 1 : 0);
  }
}

TEST_F(StartupTest, TheWindowsVersionDecidesTheNewShell) {
  struct {
    uint32_t version;
    bool newShell;
  } const cases[] = {
      {0xC0000004, true},   // Windows 95
      {0xC0000A04, true},   // Windows 98
      {0x00003303, false},  // NT 3.51: runs, without the folder browser
      {0x05650004, true},   // NT 4
      {0x0A280105, true},   // NT 5.1
      {0x23F00206, true},   // NT 6.2: what Windows 8.1 and later tell a program without a manifest
      {0x4A61000A, true},   // NT 10.0: what they tell the stub, whose manifest names Windows 10
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    dialog = {};
    port.version = c.version;
    MakePackage();
    EXPECT_EQ(RunStartup(), EXIT_OK);
    EXPECT_TRUE(port.boxes.empty());
    ASSERT_EQ(dialog.shown, 1);
    EXPECT_EQ(dialog.newShell, c.newShell);
  }
}

// Libraries that system libraries load later must not come from the package's
// folder: the search is restricted before anything else, the shell library included.
TEST_F(StartupTest, LibrarySearchIsRestrictedFirst) {
  port.codePage = 932;  // the East Asian font too comes after it
  MakePackage();
  // Cleared after MakePackage, so only the steps of this run are recorded.
  port.processSteps.clear();
  EXPECT_EQ(RunStartup(), EXIT_OK);
  ASSERT_FALSE(port.processSteps.empty());
  EXPECT_EQ(port.processSteps.front(), "RestrictLibrarySearch");
  EXPECT_EQ(std::count(port.processSteps.begin(), port.processSteps.end(), "RestrictLibrarySearch"), 1);
  EXPECT_NE(std::find(port.processSteps.begin(), port.processSteps.end(), "LoadShellBrowser"),
            port.processSteps.end());
}

TEST_F(StartupTest, ThePackageFolderBecomesCurrent) {
  MakePackage();
  EXPECT_EQ(RunStartup(), EXIT_OK);
  // The package lies in the root, and the expected current folder is "C:", with no trailing
  // backslash.
  EXPECT_EQ(dialog.currentFolder, "C:");  // the bare drive for a package in the root

  port.folders.insert("C:\\Pkgs");
  port.modulePath = "C:\\Pkgs\\SETUP.EXE";
  // The same image is stored under the new path, and the port's module path now points there.
  port.AddFile(port.modulePath, image);
  EXPECT_EQ(RunStartup(), EXIT_OK);
  EXPECT_EQ(dialog.currentFolder, "C:\\Pkgs");
  EXPECT_EQ(dialog.packagePath, "C:\\Pkgs\\SETUP.EXE");
}

TEST_F(StartupTest, OnlyTheFileNameTakesItsLongForm) {
  MakePackage();
  const std::string shortPath = "C:\\PROGRA~1\\SETUP~1.EXE";
  const std::string longPath = "C:\\PROGRA~1\\Setup Program.exe";
  port.modulePath = shortPath;
  // Only the file name gets its long form; the folder stays PROGRA~1.
  port.longNames[shortPath] = "Setup Program.exe";
  port.AddFile(longPath, image);
  EXPECT_EQ(RunStartup(), EXIT_OK);
  EXPECT_EQ(dialog.packagePath, longPath);

  // A long name that would not fit keeps the short one.
  const std::string folder = "C:\\" + std::string(240, 'd') + "\\";
  port.modulePath = folder + "SETUP~1.EXE";
  port.longNames[port.modulePath] = std::string(30, 'n') + ".exe";
  port.AddFile(port.modulePath, image);
  dialog = {};
  EXPECT_EQ(RunStartup(), EXIT_OK);
  EXPECT_EQ(dialog.packagePath, port.modulePath);
}

TEST_F(StartupTest, EveryAllocationFailureEndsSafely) {
  PackageOptions options;
  // The message makes start-up show one box before its allocations end, so the case that fails the
  // last allocation still shows one box.
  options.message = "Hello";
  MakePackage(options);
  ASSERT_EQ(RunStartup(), EXIT_OK);
  // A first, clean run counts the allocations, and then each one is failed in turn by its index.
  const int allocations = port.allocations;
  ASSERT_GT(allocations, 10);
  for (int failing = 0; failing < allocations; ++failing) {
    SCOPED_TRACE(failing);
    port.allocations = 0;
    port.failAllocation = failing;
    port.boxes.clear();
    dialog.shown = 0;
    EXPECT_EQ(RunStartup(), EXIT_FAILED);
    EXPECT_EQ(dialog.shown, 0);
    // The last allocation is the dialog template: no box, as before; every
    // other one ends with its error box.
    if (failing == allocations - 1) {
      EXPECT_EQ(port.boxes.size(), 1u);  // the start-up message only
    } else {
      ASSERT_FALSE(port.boxes.empty());
      EXPECT_EQ(port.boxes.back().style, box::ICONERROR);
    }
    ExpectReleased();
  }
}

TEST_F(StartupTest, AFatalErrorInTheDialogEndsWithFailure) {
  MakePackage();
  port.onMainDialog = [this] {
    // Leaves an output file open when the fatal error is reported; start-up must still close it
    // and reset OutputHandle.
    OutputHandle = port.Create("C:\\partial.txt", TextCoding::ANSI);
    ReportFatal("boom");
  };
  EXPECT_EQ(RunStartup(), EXIT_FAILED);
  EXPECT_EQ(OutputHandle, NO_FILE);
  ExpectReleased();
}

TEST_F(StartupTest, ShutdownClosesWhatTheDialogLeftOpen) {
  MakePackage();
  port.onMainDialog = [this] { OutputHandle = port.Create("C:\\partial.txt", TextCoding::ANSI); };
  EXPECT_EQ(RunStartup(), EXIT_OK);
  EXPECT_EQ(OutputHandle, NO_FILE);
  ExpectReleased();
}

// The failure note lives for the process, so this runs in a child of its own.
TEST_F(StartupTest, ARunThatDidNotCompleteEndsWithFailure) {
  MakePackage();
  port.onMainDialog = [] { NoteFailure(); };
  // The death-test macro runs this in a child process, and std::exit hands it Startup's result as
  // the exit code.
  EXPECT_EXIT(std::exit(RunStartup()), testing::ExitedWithCode(EXIT_FAILED), "");
}

}  // namespace
}  // namespace tsfx
