// Output paths under the unzip folder, and folder creation.
#pragma once

namespace tsfx {

// Refuses (fatal, naming the entry) an entry name in EntryName that would
// reach outside the unzip folder: a ".." component, a drive letter, or a
// rooted or network form that survives the dropping of one leading separator.
void RefuseUnsafeEntryName();

void BuildOutputPath();
void MakeFolders();
bool IsValidDrive(char letter);
bool PathExists(const char* path, bool* isFolder = nullptr);
bool CreateFolder(const char* path);
void AppendSeparator(char* text, unsigned size);
const char* BaseName(const char* path);

}  // namespace tsfx
