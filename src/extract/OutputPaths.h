// Output paths under the unzip folder, and folder creation.
#pragma once

namespace tsfx {

void BuildOutputPath();
void MakeFolders();
bool IsValidDrive(char letter);
bool PathExists(const char* path, bool* isFolder = nullptr);
bool CreateFolder(const char* path);
void AppendSeparator(char* text, unsigned size);
const char* BaseName(const char* path);

}  // namespace tsfx
