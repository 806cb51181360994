// Starting other programs: the companion archiver and associated files.
#pragma once

namespace tsfx {

// LAUNCH_DIRECT starts the companion archiver; LAUNCH_ASSOCIATED opens the
// package's program after unzipping.
enum LaunchMode { LAUNCH_DIRECT, LAUNCH_ASSOCIATED };

int LaunchCommand(const char* command, const char* parameters, LaunchMode mode);
bool RunCompanionArchiver();

}  // namespace tsfx
