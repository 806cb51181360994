// Placeholder bodies until this layer is written.
#include "extract/DefaultFolder.h"

namespace tsfx {

bool DefaultUnzipFolder(char* destination) { return false; }
bool FolderFromEnvironment(const char* name, char* buffer) { return false; }
bool WindowsTempFolder(char* buffer) { return false; }
bool HasDbcsSlash(const char* text) { return false; }
void TrimTrailingBackslash(char* text) {}
void ResolveDotFolder() {}
bool ChangeToFolder(char* folder) { return false; }

}  // namespace tsfx
