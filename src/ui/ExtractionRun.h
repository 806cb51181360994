// One Unzip run, and the fatal-error unwinding that every layer uses.
#pragma once

#include <cstdint>

namespace tsfx {

constexpr int RUN_COMPLETED = 0;
constexpr int RUN_CANCELLED = 1;
constexpr int RUN_FAILED = 2;

// Leaves the current operation; any message has been shown before it is raised.
// It never unwinds through a Windows callback frame: window procedures catch it
// at their edge (GuardDialogEvent in MainDialog.h).
struct FatalError {
  int code;
};

[[noreturn]] void ReportFatal(const char* text);
[[noreturn]] void ReportHeaderCorrupt();
[[noreturn]] void AbortRun();

// The Unzip run: positions the archive at its first record and walks it.
// Returns RUN_COMPLETED, RUN_CANCELLED or RUN_FAILED; no FatalError escapes.
int ExtractionRun();

// Checks an output write and polls for the user's abort.
void CheckWrite(int32_t written);

// The process ends with a failure status once a run did not complete or a
// fatal error ended the program; scripts running /auto rely on it.
void NoteFailure();
bool FailureNoted();

// Drains pending input; true when the user has just confirmed the abort question.
bool PollForAbort();

}  // namespace tsfx
