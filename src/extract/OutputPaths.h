// Output paths under the unzip folder, and folder creation.
#pragma once

#include "common/TextCoding.h"

namespace tsfx {

// The entry's output path, from EntryFolder and the name, in NameCoding.
void BuildOutputPath();
// Makes the folders of the path in EntryName. An existing link below the
// unzip folder that leads out of it ends the run as an unsafe name would.
void MakeFolders();
bool IsValidDrive(char letter);
bool PathExists(const char* path, bool* isFolder = nullptr, TextCoding coding = TextCoding::ANSI);
// An ANSI folder (the default unzip folder's).
bool CreateFolder(const char* path);
void AppendSeparator(char* text, unsigned size);
const char* BaseName(const char* path);

}  // namespace tsfx
