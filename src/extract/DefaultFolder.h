// The default unzip folder and the folder texts the dialog accepts.
#pragma once

namespace tsfx {

bool DefaultUnzipFolder(char* destination);
bool FolderFromEnvironment(const char* name, char* buffer);
bool WindowsTempFolder(char* buffer);
bool HasDbcsSlash(const char* text);
void TrimTrailingBackslash(char* text);
void ResolveDotFolder();
bool ChangeToFolder(char* folder);

}  // namespace tsfx
