/*
 * Runs one Unzip. It sets RunInProgress, clears any stale Close request, shows the wait cursor,
 * seeks the archive to its first record and walks it. A FatalError thrown anywhere below is caught
 * here: the output file is closed and the error's code becomes the result. CheckWrite runs after
 * each output write. It turns a failed or short write into a fatal error naming the entry, then
 * polls, so the abort question reaches the user between writes.
 */
#include "ui/ExtractionRun.h"

#include "archive/ArchiveSource.h"
#include "archive/RecordWalker.h"
#include "catalogue/Catalogue.h"
#include "common/State.h"
#include "common/Text.h"
#include "extract/NameCoding.h"
#include "startup/SfxConfig.h"

namespace tsfx {

namespace {

constexpr int MSG_ABORT_QUESTION = 11;
constexpr int MSG_IO_ERROR = 37;
constexpr int MSG_WRITE_ERROR = 35;

void PositionAtFirstRecord() {
  const SfxConfigFields config = ReadSfxConfig();
  if (SpannedSet) SwitchVolume(1, ExeVolumes);
  if (SpannedSet && !ExeVolumes) return;  // .ZIP volumes hold the archive from offset 0
  if (!SeekFromStart(ArchiveHandle, config.stubLength)) ReportFatal(Message(MSG_IO_ERROR));
}

}  // namespace

int ExtractionRun() {
  RunInProgress = true;
  CloseRequested = false;
  int result = RUN_COMPLETED;
  try {
    Port().SetWaitCursor(true);
    PositionAtFirstRecord();
    WalkRecords();
  } catch (const FatalError& error) {
    // Closing and marking NO_FILE here means a handle left open by an interrupted entry is not
    // closed a second time by a later release.
    if (OutputHandle != NO_FILE) {
      Port().Close(OutputHandle);
      OutputHandle = NO_FILE;
    }
    result = error.code;
  }
  Port().SetWaitCursor(false);
  RunInProgress = false;
  return result;
}

bool PollForAbort() {
  // A Close dispatched by the poll itself (Alt+F4 becomes one) counts as a request too.
  const bool requested = Port().AbortRequested() || CloseRequested;
  // Cleared whether or not a request was seen, so one Close asks the question once.
  CloseRequested = false;
  if (!requested) return false;
  return Port().ShowBox(Message(MSG_ABORT_QUESTION), ProgramTitle,
                        box::YESNO | box::ICONQUESTION | box::DEFBUTTON2) == box::ANSWER_YES;
}

void CheckWrite(int32_t written) {
  // A count other than OutputCount, the bytes asked for, is as fatal as FILE_ERROR.
  if (written == FILE_ERROR || written != OutputCount) {
    FormatText(MessageBuffer, MESSAGE_BUFFER_SIZE, Message(MSG_WRITE_ERROR), ShownName(DisplayName));
    ReportFatal(MessageBuffer, NameCoding);
  }
  if (PollForAbort()) AbortRun();
}

}  // namespace tsfx
