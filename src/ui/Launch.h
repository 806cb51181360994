// Starting other programs: the companion archiver and associated files.
#pragma once

namespace tsfx {

// LAUNCH_ASSOCIATED serves the command to open after unzipping. The dialog
// carries that feature whole, but no package can supply the command yet, so
// today only the companion archiver launches, directly.
enum LaunchMode { LAUNCH_DIRECT, LAUNCH_ASSOCIATED };

int LaunchCommand(const char* command, const char* parameters, LaunchMode mode);
bool RunCompanionArchiver();

}  // namespace tsfx
