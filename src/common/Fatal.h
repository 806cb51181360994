// Fatal errors: every layer reports through these, and the run or start-up
// catches what they raise.
#pragma once

#include "common/TextCoding.h"

namespace tsfx {

constexpr int RUN_COMPLETED = 0;
constexpr int RUN_CANCELLED = 1;
constexpr int RUN_FAILED = 2;

// Leaves the current operation; any message has been shown before it is raised.
// It never unwinds through a Windows callback frame: window procedures catch it
// at their edge (GuardDialogEvent in ui/MainDialog.h).
struct FatalError {
  int code;
};

// Shows the error box, then raises FatalError with RUN_FAILED. A text made
// with a name is in the name's coding.
[[noreturn]] void ReportFatal(const char* text, TextCoding coding = TextCoding::ANSI);
[[noreturn]] void ReportHeaderCorrupt();
// Raises FatalError with RUN_FAILED and shows nothing.
[[noreturn]] void AbortRun();

// The process ends with a failure status once a run did not complete or a
// fatal error ended the program; scripts running /auto rely on it.
void NoteFailure();
bool FailureNoted();

}  // namespace tsfx
