// Placeholder bodies until this layer is written.
#include "ui/Launch.h"

namespace tsfx {

int LaunchCommand(const char* command, const char* parameters, LaunchMode mode) { return 0; }
bool RunCompanionArchiver() { return false; }

}  // namespace tsfx
