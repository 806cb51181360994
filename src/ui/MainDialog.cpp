#include "ui/MainDialog.h"

#include <cstring>

#include "catalogue/Catalogue.h"
#include "codec/PasswordPrompt.h"
#include "common/Text.h"
#include "extract/DefaultFolder.h"
#include "extract/NameCoding.h"
#include "extract/OutputPaths.h"
#include "startup/SfxConfig.h"
#include "startup/Startup.h"
#include "ui/Launch.h"

namespace tsfx {

namespace {

constexpr int MSG_SETUP = 8;
constexpr int MSG_UNZIP_ABORTED = 13;
constexpr int MSG_FOLDER_CHANGE_FAILED = 15;
constexpr int MSG_NO_FOLDER = 17;
constexpr int MSG_FILES_UNZIPPED = 21;
constexpr int MSG_DESCRIPTION = 22;
constexpr int MSG_OPEN_AFTER = 25;
constexpr int MSG_BAD_FOLDER = 33;
constexpr int MSG_ENTRY_STATUS = 34;
constexpr int MSG_HELP = 38;
constexpr int MSG_ABOUT_WITH_INSERT = 40;
constexpr int MSG_ABOUT = 43;
constexpr int MSG_BROWSE_TITLE = 48;
constexpr int MSG_THIS_FILE = 51;

const char* const UNSUPPORTED_FOLDER_TEXT =
    "The selected folder contains unsupported\ncharacters, please choose a different folder.";

constexpr size_t LONGEST_SHORT_NAME = 24;
// A longer command goes on a line of its own, below the check box.
constexpr size_t LONGEST_COMMAND_IN_CAPTION = 10;
// The unzip folder, a separator and the command.
constexpr size_t PROGRAM_PATH_SIZE = MAX_PATH_TEXT + POST_TEXT_SIZE + 1;
constexpr unsigned METER_DELAY_MS = 500;
// Packages this far into their file, and disk sets, show the meter at once.
constexpr uint32_t LARGE_PACKAGE_OFFSET = 0x80000;
constexpr uint32_t METER_FULL = 100;

// Room for any message of the dialog with a whole path or the about insert in it.
constexpr size_t DIALOG_TEXT_SIZE = MESSAGE_BUFFER_SIZE;

void ShowDialogBox(const char* text, unsigned style) { Port().ShowBox(text, ProgramTitle, style); }

void ShowDescription(DialogView& view, const char* packageName) {
  const char* named = std::strlen(packageName) > LONGEST_SHORT_NAME ? Message(MSG_THIS_FILE) : packageName;
  char text[DIALOG_TEXT_SIZE];
  FormatText(text, sizeof text, Message(MSG_DESCRIPTION), named);
  view.SetText(IDC_DESCRIPTION, text);
}

void ShowTitle(DialogView& view, const char* packageName) {
  if (HasFlag(SFXF_SETUP_TITLE)) {
    view.SetTitle(*CaptionText ? CaptionText : Message(MSG_SETUP));
    return;
  }
  char text[DIALOG_TEXT_SIZE];
  FormatText(text, sizeof text, "%s - %s", ProgramTitle, packageName);
  view.SetTitle(text);
}

// Small packages wait for the timer: a run that is quick needs no meter.
void PrepareMeter(DialogView& view) {
  MeterVisible = false;
  if (!view.HasControl(IDC_METER)) return;
  view.SendMeter(METER_SETPOS, 0);
  view.SendMeter(METER_SETRANGE, METER_FULL);
  MeterTimer = 0;
  const SfxConfigFields config = ReadSfxConfig();
  if (config.endRecordOffset < LARGE_PACKAGE_OFFSET && (config.flags & SFXF_SPANNED) == 0)
    MeterTimer = view.StartTimer(IDT_SHOW_METER, METER_DELAY_MS);
  if (MeterTimer != 0) return;
  view.Show(IDC_STATUS, false);
  view.Show(IDC_METER, true);
  MeterVisible = true;
}

void StopMeterTimer(DialogView& view) {
  if (MeterTimer == 0) return;
  view.StopTimer(MeterTimer);
  MeterTimer = 0;
}

void Repaint(DialogView& view) {
  view.Invalidate(0);
  view.Update();
}

void PutMeterAway(DialogView& view) {
  StopMeterTimer(view);
  view.SendMeter(METER_SETPOS, METER_FULL);
  Repaint(view);
  if (view.HasControl(IDC_METER) && MeterVisible) view.Show(IDC_METER, false);
  Repaint(view);
  view.SetText(IDC_STATUS, "");
}

void EndUnfinished(DialogView& view) {
  view.SetText(IDC_STATUS, Message(MSG_UNZIP_ABORTED));
  NoteFailure();
  view.End(1);
}

// The box starts ticked: the package's maker asked for the program.
void ShowPostCommand(DialogView& view) {
  if (*PostCommand == '\0') {
    view.Show(IDC_OPEN_AFTER, false);
    return;
  }
  char caption[DIALOG_TEXT_SIZE];
  CopyText(caption, sizeof caption, Message(MSG_OPEN_AFTER));
  if (std::strlen(PostCommand) <= LONGEST_COMMAND_IN_CAPTION)
    AppendText(caption, sizeof caption, PostCommand);
  else
    view.SetText(IDC_OPEN_AFTER_TEXT, PostCommand);
  view.SetText(IDC_OPEN_AFTER, caption);
  view.SetCheck(IDC_OPEN_AFTER, true);
}

// The program's full path in the current folder, which is the unzip folder by
// then: a bare name could be found elsewhere on the search path.
bool ProgramPath(char* path) {
  const uint32_t length = Port().CurrentFolder(path, MAX_PATH_TEXT);
  if (length == 0 || length >= MAX_PATH_TEXT) return false;
  if (!IsSeparator(path[length - 1])) AppendText(path, PROGRAM_PATH_SIZE, "\\");
  char* name = path + std::strlen(path);
  AppendText(path, PROGRAM_PATH_SIZE, PostCommand);
  for (; *name; ++name)
    if (*name == '/') *name = '\\';
  return true;
}

// After a completed run with the box ticked: the package's program, started
// from the unzip folder, ends the dialog.
void OpenAfterUnzipping(DialogView& view) {
  if (!view.IsChecked(IDC_OPEN_AFTER)) return;
  char path[PROGRAM_PATH_SIZE];
  if (!ChangeToFolder(UnzipFolder) || !ProgramPath(path)) {
    ShowDialogBox(Message(MSG_FOLDER_CHANGE_FAILED), box::OK);
    return;
  }
  LaunchCommand(path, PostParameters, LAUNCH_ASSOCIATED);
  view.End(1);
}

void ReportRunResult(DialogView& view, int result) {
  if (result != RUN_COMPLETED) {
    EndUnfinished(view);
    return;
  }
  char text[DIALOG_TEXT_SIZE];
  FormatText(text, sizeof text, Message(MSG_FILES_UNZIPPED), static_cast<int>(FilesExtracted));
  view.SetText(IDC_STATUS, text);
  if (AutoUnzip)
    view.PostCommand(IDC_CLOSE);
  else
    ShowDialogBox(text, box::OK);
  OpenAfterUnzipping(view);
}

// The folder box's text, when the run can use it; otherwise says why not. A text longer
// than the folder holds is refused, never cut: a cut path may name another folder.
bool TakeUnzipFolder(DialogView& view) {
  char typed[MAX_PATH_TEXT + 1];
  view.GetText(IDC_FOLDER, typed, sizeof typed);
  if (std::strlen(typed) >= MAX_PATH_TEXT) {
    ShowDialogBox(Message(MSG_BAD_FOLDER), box::ICONERROR);
    return false;
  }
  CopyText(UnzipFolder, MAX_PATH_TEXT, typed);
  if (UnzipFolder[0] == '\0') {
    ShowDialogBox(Message(MSG_NO_FOLDER), box::ICONERROR);
    return false;
  }
  if (HasDbcsSlash(UnzipFolder)) {
    ShowDialogBox(UNSUPPORTED_FOLDER_TEXT, box::ICONERROR);
    return false;
  }
  return true;
}

// False when the Unzip stops before its run: the folder is refused or the password
// prompt cancelled. The user may try again; under /auto nobody waits at the dialog,
// and the program ends as after a run that did not complete.
bool ReadyToRun(DialogView& view) {
  OverwriteWithoutPrompt = view.IsChecked(IDC_OVERWRITE);
  if (TakeUnzipFolder(view)) {
    view.SetText(IDC_STATUS, "");
    if (PromptForPassword()) return true;
  }
  if (AutoUnzip) EndUnfinished(view);
  return false;
}

void UnzipAndReport(DialogView& view) {
  if (!ReadyToRun(view)) return;
  PrepareMeter(view);
  BytesDone = 0;
  LastProgressStep = 0;
  FilesExtracted = 0;
  const int result = ExtractionRun();
  PutMeterAway(view);
  ReportRunResult(view, result);
}

void Unzip(DialogView& view) {
  // For good: after the first press, Enter means Close.
  view.MakeDefaultButton(IDC_CLOSE, IDC_UNZIP);
  view.Enable(IDC_UNZIP, false);
  UnzipAndReport(view);
  view.Enable(IDC_UNZIP, true);
}

void ShowHelp() {
  char text[DIALOG_TEXT_SIZE];
  FormatText(text, sizeof text, Message(MSG_HELP), BaseName(PackagePath));
  ShowDialogBox(text, box::OK);
}

// A package's about insert, when it has one, leads the about box in place of
// the program's own about text.
void ShowAbout() {
  if (AboutInsert == nullptr || *AboutInsert == '\0') {
    ShowDialogBox(Message(MSG_ABOUT), box::OK);
    return;
  }
  char text[DIALOG_TEXT_SIZE];
  FormatText(text, sizeof text, Message(MSG_ABOUT_WITH_INSERT), AboutInsert);
  ShowDialogBox(text, box::OK);
}

// Ending the dialog under a running extraction would hide it while the run goes on
// unseen; a Close that arrives then (Alt+F4, WM_CLOSE, the system menu) asks the
// abort question at the run's next poll instead.
void Close(DialogView& view) {
  if (RunInProgress) CloseRequested = true;
  else view.End(1);
}

void Browse(DialogView& view) {
  if (!view.HasControl(IDC_BROWSE)) return;  // a front end may still offer the key
  if (Port().BrowseForFolder(Message(MSG_BROWSE_TITLE), UnzipFolder)) view.SetText(IDC_FOLDER, UnzipFolder);
}

}  // namespace

void OnInitDialog(DialogView& view) {
  if (UseAsianFont) view.ApplyAsianFont(0);
  view.Centre();
  if (!(NewShell && ShellBrowserLoaded)) view.Destroy(IDC_BROWSE);
  view.SetCheck(IDC_OVERWRITE, OverwriteWithoutPrompt);
  if (view.HasControl(IDC_METER)) view.Show(IDC_METER, false);
  RunInProgress = false;
  const char* packageName = BaseName(PackagePath);
  ShowDescription(view, packageName);
  ShowTitle(view, packageName);
  view.LimitText(IDC_FOLDER, MAX_PATH_TEXT - 1);
  ResolveDotFolder();
  view.SetText(IDC_FOLDER, UnzipFolder);
  MainWindow = &view;
  ShowPostCommand(view);
  view.SetText(IDC_STATUS, "");
  if (AutoUnzip) view.PostCommand(IDC_UNZIP);
  view.BringToFront();
}

void OnSetFont(DialogView& view) {
  if (!UseAsianFont) return;
  if (view.HasControl(IDC_DESCRIPTION)) view.ApplyAsianFont(IDC_DESCRIPTION);
  if (view.HasControl(IDC_STATUS)) view.ApplyAsianFont(IDC_STATUS);
}

bool OnCommand(DialogView& view, int id) {
  switch (id) {
    case IDC_UNZIP: Unzip(view); return true;
    case IDC_CLOSE: Close(view); return true;
    case IDC_HELP_BUTTON: ShowHelp(); return true;
    case IDC_ABOUT: ShowAbout(); return true;
    case IDC_RUN_ARCHIVER:
      if (RunCompanionArchiver()) view.End(1);
      return true;
    case IDC_BROWSE: Browse(view); return true;
    default: return false;
  }
}

void OnTimer(DialogView& view, unsigned id) {
  if (id != IDT_SHOW_METER) return;
  if (view.PopupOpen()) return;  // fires again once the box is answered
  StopMeterTimer(view);
  const bool slowRun = BytesDone < ReadSfxConfig().totalSize / 3;
  if (!view.HasControl(IDC_METER) || !RunInProgress || !slowRun) return;
  if (view.HasControl(IDC_STATUS)) view.Show(IDC_STATUS, false);
  MeterVisible = true;
  view.Show(IDC_METER, true);
  view.Invalidate(IDC_METER);
}

TextCoding FormatEntryStatus(char* out, size_t size) {
  FormatText(out, size, Message(MSG_ENTRY_STATUS), ShownName(BaseName(DisplayName)));
  return NameCoding;
}

void ShowEntryStatus() {
  if (MeterVisible || MainWindow == nullptr) return;  // the meter paints the same text
  char text[ENTRY_STATUS_SIZE];
  const TextCoding coding = FormatEntryStatus(text, sizeof text);
  MainWindow->SetText(IDC_STATUS, text, coding);
  MainWindow->Invalidate(IDC_STATUS);
}

}  // namespace tsfx
