// Placeholder bodies until this layer is written.
#include "extract/OutputPaths.h"

namespace tsfx {

void BuildOutputPath() {}
void MakeFolders() {}
bool IsValidDrive(char letter) { return true; }
bool PathExists(const char* path, bool* isFolder) { return false; }
bool CreateFolder(const char* path) { return false; }
void AppendSeparator(char* text, unsigned size) {}
const char* BaseName(const char* path) { return path; }

}  // namespace tsfx
