// One Unzip run: the archive walked under the run's handler for FatalError,
// and the write check with its abort poll.
#pragma once

#include <cstdint>

#include "common/Fatal.h"

namespace tsfx {

// The Unzip run: positions the archive at its first record and walks it.
// Returns RUN_COMPLETED, RUN_CANCELLED or RUN_FAILED; no FatalError escapes.
int ExtractionRun();

// Checks an output write and polls for the user's abort.
void CheckWrite(int32_t written);

// Drains pending input; true when the user has just confirmed the abort question,
// asked after a click or key on the dialog, or a Close, during the run.
bool PollForAbort();

}  // namespace tsfx
