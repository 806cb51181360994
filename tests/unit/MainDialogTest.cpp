/*
 * Tests the main dialog's handlers (initialisation, commands, the meter timer, fonts and the entry
 * status line) through a FakeView that records texts, visibility, timers, posted commands and
 * dialog ends. The fake port records boxes and launches. The fixture points at a fixed package and
 * the C:\Out folder, with the new shell browser available. Configure writes a config record, and
 * OpenEmptyArchive installs a package that is only an end record, so an Unzip run completes with
 * zero files. The handlers read and write shared globals such as AutoUnzip, MeterVisible,
 * RunInProgress and UnzipFolder, so each case sets the ones it depends on.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeView.h"
#include "ProcessFixture.h"
#include "catalogue/Catalogue.h"
#include "common/State.h"
#include "common/Text.h"
#include "ui/MainDialog.h"

namespace tsfx {
namespace {

constexpr char PACKAGE[] = "C:\\Downloads\\setup.exe";
const std::string UNSUPPORTED_FOLDER =
    "The selected folder contains unsupported\ncharacters, please choose a different folder.";

class MainDialogTest : public ProcessFixture {
 protected:
  void SetUp() override {
    ProcessFixture::SetUp();
    CopyText(PackagePath, sizeof PackagePath, PACKAGE);
    CopyText(UnzipFolder, sizeof UnzipFolder, "C:\\Out");
    NewShell = ShellBrowserLoaded = true;
  }

  // The default end-record offset of 0x100 keeps a package below the 0x80000 that shows the meter
  // at once.
  void Configure(uint32_t flags, uint32_t endRecordOffset = 0x100, uint32_t totalSize = 0) {
    SfxConfigFields fields{};
    fields.flags = flags;
    fields.endRecordOffset = endRecordOffset;
    fields.totalSize = totalSize;
    SetConfig(fields);
  }

  // A package whose archive is only its end record: a run completes with no file.
  void OpenEmptyArchive() {
    // 22 zero bytes headed by "PK" 5 6, the ZIP end-of-central-directory signature. With its entry
    // counts at zero, the archive holds no files.
    std::vector<uint8_t> endRecord(22, 0);
    endRecord[0] = 'P';
    endRecord[1] = 'K';
    endRecord[2] = 5;
    endRecord[3] = 6;
    port.AddFile(PACKAGE, endRecord);
    // The handle is opened directly, without the startup checks. Tests that call this close it
    // themselves at the end of each case.
    ArchiveHandle = port.Open(PACKAGE, OpenMode::ReadDenyWrite);
  }

  void Open() {
    OnInitDialog(view);
    port.boxes.clear();
  }

  FakeView view;
};

// --- Initialisation ---------------------------------------------------------

TEST_F(MainDialogTest, InitialisationFillsTheDialog) {
  // Both are set beforehand to show that initialisation copies the overwrite setting into its
  // checkbox and clears a stale RunInProgress.
  OverwriteWithoutPrompt = true;
  RunInProgress = true;
  OnInitDialog(view);
  EXPECT_EQ(view.title, "Tessel Self-Extractor - setup.exe");
  EXPECT_EQ(view.Text(IDC_DESCRIPTION),
            "To unzip all files in setup.exe to the specified folder press the Unzip button.");
  EXPECT_EQ(view.Text(IDC_FOLDER), "C:\\Out");
  // The folder field is limited to 260 characters.
  EXPECT_EQ(view.controls.at(IDC_FOLDER).limit, 260);
  EXPECT_TRUE(view.controls.at(IDC_OVERWRITE).checked);
  EXPECT_TRUE(view.HasControl(IDC_BROWSE));
  EXPECT_FALSE(view.Visible(IDC_METER));
  EXPECT_FALSE(view.Visible(IDC_OPEN_AFTER));
  EXPECT_EQ(view.Text(IDC_STATUS), "");
  EXPECT_FALSE(RunInProgress);
  EXPECT_EQ(MainWindow, &view);
  EXPECT_TRUE(view.centred);
  EXPECT_TRUE(view.inFront);
  EXPECT_TRUE(view.posted.empty());
  EXPECT_FALSE(view.dialogAsianFont);
  EXPECT_TRUE(port.boxes.empty());
}

TEST_F(MainDialogTest, LongPackageNamesAreDescribedGenerically) {
  const struct {
    std::string name;
    std::string described;
  } cases[] = {
      {std::string(20, 'a') + ".exe", std::string(20, 'a') + ".exe"},  // 24 characters
      {std::string(21, 'a') + ".exe", "this self-extractor file"},      // 25 characters
  };
  for (const auto& c : cases) {
    FakeView fresh;
    CopyText(PackagePath, sizeof PackagePath, ("C:\\" + c.name).c_str());
    OnInitDialog(fresh);
    EXPECT_EQ(fresh.Text(IDC_DESCRIPTION),
              "To unzip all files in " + c.described + " to the specified folder press the Unzip button.");
    EXPECT_EQ(fresh.title, "Tessel Self-Extractor - " + c.name);
  }
}

TEST_F(MainDialogTest, SetupTitleUsesTheCaptionOrSetup) {
  Configure(SFXF_SETUP_TITLE);
  // 65 is the size handed to CopyText. When the caption is empty, the setup title falls back to
  // "Setup".
  CopyText(CaptionText, 65, "Acme Installer");
  OnInitDialog(view);
  EXPECT_EQ(view.title, "Acme Installer");
  CaptionText[0] = '\0';
  FakeView uncaptioned;
  OnInitDialog(uncaptioned);
  EXPECT_EQ(uncaptioned.title, "Setup");
}

TEST_F(MainDialogTest, BrowseNeedsTheNewShellAndAllThreeFunctions) {
  const struct {
    bool newShell, loaded, kept;
  } cases[] = {{true, true, true}, {false, true, false}, {true, false, false}};
  for (const auto& c : cases) {
    NewShell = c.newShell;
    ShellBrowserLoaded = c.loaded;
    FakeView fresh;
    OnInitDialog(fresh);
    EXPECT_EQ(fresh.HasControl(IDC_BROWSE), c.kept) << c.newShell << c.loaded;
  }
}

TEST_F(MainDialogTest, DotFolderShowsTheCurrentFolder) {
  port.currentFolder = "C:\\Work";
  CopyText(UnzipFolder, sizeof UnzipFolder, ".");
  OnInitDialog(view);
  EXPECT_EQ(view.Text(IDC_FOLDER), "C:\\Work");
}

TEST_F(MainDialogTest, EmptyFolderIsGivenTheDefault) {
  // The default comes from TMP with its trailing backslash dropped.
  port.environment["TMP"] = "C:\\TEMP\\";
  UnzipFolder[0] = '\0';
  OnInitDialog(view);
  EXPECT_EQ(view.Text(IDC_FOLDER), "C:\\TEMP");
}

TEST_F(MainDialogTest, AutoUnzipPostsUnzip) {
  AutoUnzip = true;
  OnInitDialog(view);
  EXPECT_EQ(view.posted, std::vector<int>{IDC_UNZIP});
}

TEST_F(MainDialogTest, AsianFontGoesToTheDialogAndTwoTexts) {
  UseAsianFont = true;
  // The status control is destroyed first, to show the Asian font still reaches the dialog and the
  // description when one control is missing. The folder field keeps its own font.
  view.Destroy(IDC_STATUS);
  OnInitDialog(view);
  OnSetFont(view);
  EXPECT_TRUE(view.dialogAsianFont);
  EXPECT_TRUE(view.controls.at(IDC_DESCRIPTION).asianFont);
  EXPECT_FALSE(view.controls.at(IDC_FOLDER).asianFont);
}

// --- Unzip ------------------------------------------------------------------

TEST_F(MainDialogTest, RejectedFolderKeepsTheDialogWithCloseAsDefault) {
  // With 0x81 declared a lead byte, a folder containing it is refused as unsupported.
  port.leadBytes = {0x81};
  const struct {
    std::string folder;
    std::string text;
  } cases[] = {
      {"", Message(17)},
      {"C:\\\x81\\Out", UNSUPPORTED_FOLDER},
      {"C:\\" + std::string(MAX_PATH_TEXT - 3, 'f'), Message(33)},  // one character too many: never cut
  };
  for (const auto& c : cases) {
    FakeView fresh;
    OnInitDialog(fresh);
    port.boxes.clear();
    fresh.controls[IDC_FOLDER].text = c.folder;
    EXPECT_TRUE(OnCommand(fresh, IDC_UNZIP));
    ASSERT_EQ(port.boxes.size(), 1u);
    EXPECT_EQ(port.boxes[0].text, c.text);
    EXPECT_EQ(port.boxes[0].style, box::ICONERROR);
    EXPECT_EQ(port.boxes[0].caption, ProgramTitle);
    // After a refusal, Close becomes the default button, Unzip stays enabled, no timer starts and
    // no failure is noted.
    EXPECT_EQ(fresh.defaultButton, IDC_CLOSE);
    EXPECT_TRUE(fresh.controls.at(IDC_UNZIP).enabled);
    EXPECT_FALSE(fresh.Ended());
    EXPECT_TRUE(fresh.timerStarts.empty());
    EXPECT_FALSE(FailureNoted());
  }
}

TEST_F(MainDialogTest, FolderOfTheLongestLengthIsTakenWhole) {
  Open();
  // 3 + (MAX_PATH_TEXT - 4) is MAX_PATH_TEXT - 1 characters, the longest accepted, and it is
  // stored whole.
  const std::string folder = "C:\\" + std::string(MAX_PATH_TEXT - 4, 'f');
  view.controls[IDC_FOLDER].text = folder;
  OnCommand(view, IDC_UNZIP);
  EXPECT_EQ(UnzipFolder, folder);
  // No archive is open, so the run fails with Message(37). That box shows the folder was accepted
  // and the run began.
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{Message(37)});  // the run went ahead
}

// No password is queued, so the single prompt counts as cancelled. The status is cleared, and
// nothing else happens: no run, no timer, no meter, no failure.
TEST_F(MainDialogTest, CancelledPasswordStopsBeforeTheRun) {
  Configure(SFXF_ENCRYPTED);
  EntryEncrypted = true;
  OpenEmptyArchive();
  Open();
  view.controls[IDC_STATUS].text = "earlier";
  OnCommand(view, IDC_UNZIP);
  EXPECT_EQ(port.passwordPrompts, 1);
  EXPECT_TRUE(port.boxes.empty());
  EXPECT_EQ(view.Text(IDC_STATUS), "");
  EXPECT_TRUE(view.timerStarts.empty());
  EXPECT_TRUE(view.meterPositions.empty());
  EXPECT_TRUE(view.controls.at(IDC_UNZIP).enabled);
  EXPECT_FALSE(view.Ended());
  EXPECT_FALSE(FailureNoted());
}

// Under /auto nobody waits at the dialog: an Unzip that stops before its run ends the
// program as a run that did not complete, so that a script is never told "success".
TEST_F(MainDialogTest, UnattendedUnzipStoppedBeforeItsRunEndsAsAFailure) {
  const struct {
    const char* folder;
    bool encrypted;
    size_t boxes;
  } cases[] = {{"C:\\Out", true, 0}, {"", false, 1}};
  for (const auto& c : cases) {
    AutoUnzip = true;
    ProgramFailed = false;
    Configure(c.encrypted ? SFXF_ENCRYPTED : 0);
    EntryEncrypted = c.encrypted;
    FakeView fresh;
    OnInitDialog(fresh);
    port.boxes.clear();
    fresh.controls[IDC_FOLDER].text = c.folder;
    OnCommand(fresh, IDC_UNZIP);
    EXPECT_EQ(port.boxes.size(), c.boxes);
    EXPECT_EQ(fresh.Text(IDC_STATUS), "Unzip Aborted");
    EXPECT_EQ(fresh.ends, std::vector<int>{1});
    EXPECT_TRUE(FailureNoted());
  }
}

TEST_F(MainDialogTest, CompletedRunReportsTheCount) {
  const struct {
    bool autoUnzip;
    size_t boxes;
    std::vector<int> posted;
  } cases[] = {{false, 1, {}}, {true, 0, {IDC_CLOSE}}};
  for (const auto& c : cases) {
    AutoUnzip = c.autoUnzip;
    FakeView fresh;
    OpenEmptyArchive();
    OnInitDialog(fresh);
    fresh.posted.clear();
    port.boxes.clear();
    fresh.controls[IDC_OVERWRITE].checked = true;
    // The count shown is 0, so a run resets FilesExtracted rather than adding to it.
    FilesExtracted = 7;  // left from an earlier run
    OnCommand(fresh, IDC_UNZIP);
    EXPECT_TRUE(OverwriteWithoutPrompt);
    EXPECT_STREQ(UnzipFolder, "C:\\Out");
    EXPECT_EQ(fresh.Text(IDC_STATUS), "0 file(s) unzipped successfully");
    ASSERT_EQ(port.boxes.size(), c.boxes);
    if (c.boxes) {
      EXPECT_EQ(port.boxes[0].text, "0 file(s) unzipped successfully");
      EXPECT_EQ(port.boxes[0].style, box::OK);
    }
    EXPECT_EQ(fresh.posted, c.posted);
    EXPECT_FALSE(fresh.Ended());
    EXPECT_TRUE(fresh.controls.at(IDC_UNZIP).enabled);
    EXPECT_EQ(fresh.defaultButton, IDC_CLOSE);
    // The meter is reset to 0 at the start and set to 100 at completion, and every timer is gone
    // afterwards.
    EXPECT_EQ(fresh.meterPositions, (std::vector<uint32_t>{0, 100}));
    EXPECT_TRUE(fresh.timers.empty());
    port.Close(ArchiveHandle);
  }
}

TEST_F(MainDialogTest, FailedRunEndsTheDialog) {
  Open();  // no archive open: the seek to the first record fails
  OnCommand(view, IDC_UNZIP);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{Message(37)});
  EXPECT_EQ(view.Text(IDC_STATUS), "Unzip Aborted");
  EXPECT_EQ(view.ends, std::vector<int>{1});
  EXPECT_TRUE(FailureNoted());
  EXPECT_TRUE(view.controls.at(IDC_UNZIP).enabled);
  EXPECT_TRUE(view.timers.empty());
}

// The show-meter timer (500 ms) is requested only for a package that is not spanned and whose end
// record lies below 0x80000. Otherwise, or when no timer can be had, the meter replaces the status
// line at once. The meter control itself stays hidden here because the archive is empty.
TEST_F(MainDialogTest, MeterAtOnceForLargePackagesAndDiskSets) {
  const struct {
    const char* name;
    uint32_t flags, endRecordOffset;
    bool timers, atOnce;
  } cases[] = {
      {"small package waits for the timer", 0, 0x7FFFF, true, false},
      {"large package", 0, 0x80000, true, true},
      {"disk set", SFXF_SPANNED, 0x100, true, true},
      {"no timer to be had", 0, 0x100, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Configure(c.flags, c.endRecordOffset);
    FakeView fresh;
    fresh.timersAvailable = c.timers;
    OpenEmptyArchive();
    OnInitDialog(fresh);
    OnCommand(fresh, IDC_UNZIP);
    EXPECT_EQ(MeterVisible, c.atOnce);
    EXPECT_EQ(fresh.Visible(IDC_STATUS), !c.atOnce);  // a replaced status line stays hidden
    EXPECT_FALSE(fresh.Visible(IDC_METER));
    const bool asked = !(c.flags & SFXF_SPANNED) && c.endRecordOffset < 0x80000;
    EXPECT_EQ(fresh.timerStarts.size(), asked ? 1u : 0u);
    if (asked) {
      EXPECT_EQ(fresh.timerStarts[0], std::make_pair(IDT_SHOW_METER, 500u));
    }
    EXPECT_TRUE(fresh.timers.empty());
    EXPECT_EQ(MeterTimer, 0u);
    port.Close(ArchiveHandle);
  }
}

// --- Timer ------------------------------------------------------------------

TEST_F(MainDialogTest, TimerShowsTheMeterOnlyForASlowRun) {
  const struct {
    const char* name;
    uint32_t bytesDone;
    bool running, meterExists, shown;
  } cases[] = {
      {"under a third", 99, true, true, true},
      {"a third written", 100, true, true, false},
      {"run over", 0, false, true, false},
      {"no meter", 0, true, false, false},
  };
  // A total size of 300 puts a third at 100 bytes.
  Configure(0, 0x100, 300);
  // A byte count of 99, under a third, shows the meter, while 100 does not. The timer is killed
  // and MeterTimer is reset to 0 in all four cases, including a finished run and a missing meter.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeView fresh;
    OnInitDialog(fresh);
    if (!c.meterExists) fresh.Destroy(IDC_METER);
    MeterTimer = fresh.StartTimer(IDT_SHOW_METER, 500);
    MeterVisible = false;
    RunInProgress = c.running;
    BytesDone = c.bytesDone;
    OnTimer(fresh, IDT_SHOW_METER);
    EXPECT_TRUE(fresh.timers.empty());
    EXPECT_EQ(MeterTimer, 0u);
    EXPECT_EQ(MeterVisible, c.shown);
    EXPECT_EQ(fresh.Visible(IDC_STATUS), !c.shown);
    if (c.meterExists) {
      EXPECT_EQ(fresh.Visible(IDC_METER), c.shown);
      EXPECT_EQ(fresh.controls.at(IDC_METER).invalidated, c.shown);
    }
  }
}

TEST_F(MainDialogTest, TimerWaitsWhileAPopupIsOpenAndIgnoresOtherIds) {
  Configure(0, 0x100, 300);
  Open();
  // Returns the timer id, so MeterTimer equals IDT_SHOW_METER, as checked below.
  MeterTimer = view.StartTimer(IDT_SHOW_METER, 500);
  RunInProgress = true;
  view.popupOpen = true;
  // While a popup is open the tick does nothing and the timer keeps running. A tick from another
  // id is also ignored.
  OnTimer(view, IDT_SHOW_METER);
  view.popupOpen = false;
  OnTimer(view, IDT_SHOW_METER + 1);
  EXPECT_EQ(MeterTimer, IDT_SHOW_METER);
  EXPECT_EQ(view.timers.size(), 1u);
  EXPECT_FALSE(MeterVisible);
  EXPECT_FALSE(view.Visible(IDC_METER));
  OnTimer(view, IDT_SHOW_METER);  // the box has been answered
  EXPECT_TRUE(MeterVisible);
}

// --- Entry status -----------------------------------------------------------

TEST_F(MainDialogTest, EntryStatusNamesTheFileUnlessTheMeterShowsIt) {
  Open();
  char text[ENTRY_STATUS_SIZE];
  // With an empty DisplayName, only the prefix is produced.
  FormatEntryStatus(text, sizeof text);
  EXPECT_STREQ(text, "Unzipping ");

  CopyText(DisplayName, sizeof DisplayName, "C:\\Out\\docs\\readme.txt");
  // Only the last path component is shown, and the status control is invalidated so it repaints.
  ShowEntryStatus();
  EXPECT_EQ(view.Text(IDC_STATUS), "Unzipping readme.txt");
  EXPECT_TRUE(view.controls.at(IDC_STATUS).invalidated);

  // While the meter is visible, the status line keeps its last text.
  MeterVisible = true;
  CopyText(DisplayName, sizeof DisplayName, "C:\\Out\\other.txt");
  ShowEntryStatus();
  EXPECT_EQ(view.Text(IDC_STATUS), "Unzipping readme.txt");
}

TEST_F(MainDialogTest, EntryStatusHoldsTheLongestNameWhole) {
  // Adding the 5-character "C:\O\" gives a path of OUTPUT_PATH_SIZE - 3 characters.
  // ENTRY_STATUS_SIZE must hold "Unzipping " plus that whole name.
  const std::string name(OUTPUT_PATH_SIZE - 8, 'n');
  CopyText(DisplayName, sizeof DisplayName, ("C:\\O\\" + name).c_str());
  char text[ENTRY_STATUS_SIZE];
  FormatEntryStatus(text, sizeof text);
  EXPECT_EQ(std::string(text), "Unzipping " + name);
}

// --- Other commands ---------------------------------------------------------

TEST_F(MainDialogTest, HelpAndAboutShowTheirTexts) {
  // A 44-character name, well past the 24 the description allows, still appears in full in the
  // help text.
  const std::string longName = std::string(40, 'L') + ".exe";
  CopyText(PackagePath, sizeof PackagePath, ("C:\\Downloads\\" + longName).c_str());
  Open();
  OnCommand(view, IDC_HELP_BUTTON);
  OnCommand(view, IDC_ABOUT);
  // Without an insert, About shows Message(43). With one, it shows the insert followed by the
  // fixed credit line.
  CopyText(AboutInsert, 516, "Acme Tools 2.0");
  OnCommand(view, IDC_ABOUT);
  ASSERT_EQ(port.boxes.size(), 3u);
  EXPECT_EQ(port.boxes[0].text.rfind("To unzip all files in " + longName + " press the \"Unzip\" button.", 0), 0u);
  EXPECT_EQ(port.boxes[1].text, Message(43));
  EXPECT_EQ(port.boxes[2].text,
            "Acme Tools 2.0\n\nThis self-extracting package was made with Tessel Self-Extractor.");
  for (const auto& shown : port.boxes) {
    EXPECT_EQ(shown.style, box::OK);
    EXPECT_EQ(shown.caption, ProgramTitle);
  }
  EXPECT_FALSE(view.Ended());
}

TEST_F(MainDialogTest, CloseAndStartedArchiverEndTheDialog) {
  Open();
  // With Shift held the archiver is not found: the dialog shows Message(27) and stays. A started
  // archiver ends the dialog, and so does Close.
  port.shiftDown = true;
  OnCommand(view, IDC_RUN_ARCHIVER);
  EXPECT_FALSE(view.Ended());
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{Message(27)});

  port.shiftDown = false;
  port.archiverCommand = "C:\\Tessel\\tessel.exe %1";
  OnCommand(view, IDC_RUN_ARCHIVER);
  EXPECT_EQ(view.ends, std::vector<int>{1});
  EXPECT_EQ(port.launched, std::vector<std::string>{"C:\\Tessel\\tessel.exe \"C:\\Downloads\\setup.exe\""});

  OnCommand(view, IDC_CLOSE);
  EXPECT_EQ(view.ends, (std::vector<int>{1, 1}));
}

TEST_F(MainDialogTest, BrowseSetsTheFolderOnlyWhenOneWasPicked) {
  Open();
  // The port has no picked folder yet, so the field keeps C:\Out. Both browse dialogs are titled
  // "Unzip to Folder:".
  OnCommand(view, IDC_BROWSE);
  EXPECT_EQ(view.Text(IDC_FOLDER), "C:\\Out");
  port.browsedFolder = "D:\\Picked";
  OnCommand(view, IDC_BROWSE);
  EXPECT_EQ(view.Text(IDC_FOLDER), "D:\\Picked");
  EXPECT_EQ(port.browseTitles, (std::vector<std::string>{"Unzip to Folder:", "Unzip to Folder:"}));

  view.Destroy(IDC_BROWSE);  // a front end that still offers the command does nothing
  OnCommand(view, IDC_BROWSE);
  EXPECT_EQ(port.browseTitles.size(), 2u);
}

TEST_F(MainDialogTest, OtherIdsAreLeftToTheWindowSystem) {
  Open();
  // A value with bits set in the high word, such as 0x10000 | IDC_UNZIP, is not treated as Unzip.
  // Each of these ids returns false and changes nothing.
  for (int id : {0, IDC_FOLDER, IDC_OVERWRITE, IDC_METER, 0x10000 | IDC_UNZIP}) EXPECT_FALSE(OnCommand(view, id)) << id;
  EXPECT_TRUE(port.boxes.empty());
  EXPECT_FALSE(view.Ended());
  EXPECT_EQ(view.defaultButton, IDC_UNZIP);
}

// --- The program to start after unzipping -----------------------------------

TEST_F(MainDialogTest, PostCommandCheckedAndCaptionedByItsLength) {
  const struct {
    const char* command;
    std::string caption, below;
  } cases[] = {
      {"setup.exe", "When &done unzipping open: setup.exe", ""},
      {"ten-chars!", "When &done unzipping open: ten-chars!", ""},
      {"bin/setup.exe", "When &done unzipping open: ", "bin/setup.exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    CopyText(PostCommand, 257, c.command);
    FakeView fresh;
    OnInitDialog(fresh);
    EXPECT_TRUE(fresh.Visible(IDC_OPEN_AFTER));
    EXPECT_TRUE(fresh.controls.at(IDC_OPEN_AFTER).checked);
    EXPECT_EQ(fresh.Text(IDC_OPEN_AFTER), c.caption);
    EXPECT_EQ(fresh.Text(IDC_OPEN_AFTER_TEXT), c.below);
  }
}

// After a completed run, a ticked command is opened from the unzip folder, with '/' turned into
// '\' and no doubled backslash at a drive root. Under /auto, Close is posted instead of the count
// box. Unticked, nothing starts. If the folder cannot be entered, an error box follows and nothing
// starts.
TEST_F(MainDialogTest, CompletedRunStartsTheProgramInTheUnzipFolder) {
  const struct {
    const char* name;
    uint32_t flags;
    bool autoUnzip, untick;
    const char* folder;
    const char* command;
    const char* parameters;
    std::vector<std::string> launched;
    std::vector<std::string> boxes;
    std::vector<int> posted;
  } cases[] = {
      {"ticked", 0, false, false, "C:\\Out", "setup.exe", "", {"-|C:\\Out\\setup.exe|-"},
       {"0 file(s) unzipped successfully"}, {}},
      {"install verb, arguments, a folder in the name", SFXF_INSTALL_VERB, false, false, "C:\\Out",
       "bin/setup.exe", "/S \"D=a b\"", {"Install|C:\\Out\\bin\\setup.exe|/S \"D=a b\""},
       {"0 file(s) unzipped successfully"}, {}},
      {"a drive's root", 0, false, false, "C:\\", "setup.exe", "", {"-|C:\\setup.exe|-"},
       {"0 file(s) unzipped successfully"}, {}},
      {"unattended", 0, true, false, "C:\\Out", "setup.exe", "", {"-|C:\\Out\\setup.exe|-"}, {}, {IDC_CLOSE}},
      {"unticked", 0, false, true, "C:\\Out", "setup.exe", "", {}, {"0 file(s) unzipped successfully"}, {}},
      {"unzip folder not entered", 0, false, false, "C:\\Gone", "setup.exe", "", {},
       {"0 file(s) unzipped successfully", "Error changing to \"Unzip To\" folder"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Configure(c.flags);
    AutoUnzip = c.autoUnzip;
    // Only C:\Out exists in the fake, so "C:\Gone" cannot be entered.
    port.folders = {"C:\\Out"};
    // Starting elsewhere shows that a launch changes to the unzip folder first.
    port.currentFolder = "D:\\";
    port.launched.clear();
    CopyText(UnzipFolder, sizeof UnzipFolder, c.folder);
    CopyText(PostCommand, 257, c.command);
    CopyText(PostParameters, 257, c.parameters);
    FakeView fresh;
    OpenEmptyArchive();
    OnInitDialog(fresh);
    fresh.posted.clear();
    port.boxes.clear();
    if (c.untick) fresh.controls[IDC_OPEN_AFTER].checked = false;
    OnCommand(fresh, IDC_UNZIP);
    EXPECT_EQ(port.launched, c.launched);
    EXPECT_EQ(BoxTexts(), c.boxes);
    EXPECT_EQ(fresh.posted, c.posted);
    // The dialog ends only when the program was started.
    EXPECT_EQ(fresh.Ended(), !c.launched.empty());
    EXPECT_FALSE(FailureNoted());
    if (!c.launched.empty()) {
      EXPECT_EQ(port.currentFolder, c.folder);
    }
    port.Close(ArchiveHandle);
  }
}

TEST_F(MainDialogTest, RunThatDidNotCompleteStartsNothing) {
  CopyText(PostCommand, 257, "setup.exe");
  Open();  // no archive open: the run fails
  // The run fails because no archive is open, so the post command is never started and the dialog
  // ends as a failure.
  OnCommand(view, IDC_UNZIP);
  EXPECT_TRUE(port.launched.empty());
  EXPECT_EQ(view.ends, std::vector<int>{1});
  EXPECT_TRUE(FailureNoted());
}

TEST_F(MainDialogTest, FatalErrorOutsideARunEndsTheDialog) {
  Open();
  // A fatal report raised outside a run, inside GuardDialogEvent, ends the dialog and notes a
  // failure.
  GuardDialogEvent(view, [] { ReportFatal("no memory for resources"); });
  EXPECT_EQ(view.ends, std::vector<int>{1});
  EXPECT_TRUE(FailureNoted());
}

}  // namespace
}  // namespace tsfx
