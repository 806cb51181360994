#include "extract/OutputPaths.h"

#include <cstring>

#include "catalogue/Catalogue.h"
#include "common/Fatal.h"
#include "common/State.h"
#include "common/Text.h"
#include "extract/NameCoding.h"

namespace tsfx {

namespace {

constexpr int MSG_FOLDER_FAILED = 32;
constexpr int MSG_INVALID_DRIVE = 45;

bool IsBareDrive(const char* path) { return path[0] != '\0' && path[1] == ':' && path[2] == '\0'; }

// Skips the server and share of a network path, which are never created.
const char* SkipNetworkRoot(const char* path) {
  const char* at = path + 2;
  while (*at && !IsSeparator(*at)) ++at;
  if (*at) ++at;
  while (*at && !IsSeparator(*at)) ++at;
  return at;
}

const char* FirstComponent(const char* path) {
  const char* at = path[0] == '\\' && path[1] == '\\' ? SkipNetworkRoot(path) : path;
  if (IsSeparator(*at)) ++at;
  return at;
}

void BuildFolderWorkPath(char* work) {
  const size_t length = std::strlen(EntryName);
  if (length == 0 || !IsSeparator(EntryName[length - 1])) {
    CopyText(work, OUTPUT_PATH_SIZE, EntryName);
    return;
  }
  // A directory entry's name has not been joined to the unzip folder.
  CopyText(work, OUTPUT_PATH_SIZE, EntryFolder);
  if (work[0] != '\0') AppendSeparator(work, OUTPUT_PATH_SIZE);
  AppendText(work, OUTPUT_PATH_SIZE, EntryName);
}

void CheckDrive(char* work) {
  if (work[0] == '\0' || work[1] != ':' || IsValidDrive(work[0])) return;
  work[1] = '\0';
  FormatText(MessageBuffer, MESSAGE_BUFFER_SIZE, Message(MSG_INVALID_DRIVE), work);
  ReportFatal(MessageBuffer);
}

// A link already below the unzip folder is followed only where it stays inside.
void RefuseLinkLeadingOut(const char* path, const FoundFile& found) {
  if (!found.isLink) return;
  if (!Port().LeadsInside(path, EntryFolder[0] != '\0' ? EntryFolder : ".", NameCoding)) RefuseEntryOutsideFolder();
}

void RefuseFolderNotMade(const char* path) {
  FormatText(MessageBuffer, MESSAGE_BUFFER_SIZE, Message(MSG_FOLDER_FAILED), ShownName(path));
  ReportFatal(MessageBuffer, NameCoding);
}

}  // namespace

void BuildOutputPath() {
  if (EntryFolder[0] != '\0') {
    char path[OUTPUT_PATH_SIZE];
    CopyText(path, sizeof path, EntryFolder);
    AppendSeparator(path, sizeof path);
    AppendText(path, sizeof path, IsSeparator(EntryName[0]) ? EntryName + 1 : EntryName);
    CopyText(EntryName, sizeof EntryName, path);
  }
  for (char* at = EntryName; *at; ++at) {
    if (*at == '/') *at = '\\';
  }
}

void MakeFolders() {
  char work[OUTPUT_PATH_SIZE];
  BuildFolderWorkPath(work);
  CheckDrive(work);
  // Links are looked at below the unzip folder only: the folder itself is the user's choice.
  const size_t folderLength = std::strlen(EntryFolder);
  char* const end = work + (BaseName(work) - work);
  FoundFile found;
  for (char* at = work + (FirstComponent(work) - work); at < end; ++at) {
    if (!IsSeparator(*at)) continue;
    // A doubled separator adds no folder; the path so far would end in a
    // separator, which no file system call takes for the folder itself.
    if (IsSeparator(at[-1])) {
      *at = '\\';
      continue;
    }
    *at = '\0';
    if (Port().FindFile(work, &found, NameCoding)) {
      if (static_cast<size_t>(at - work) > folderLength) RefuseLinkLeadingOut(work, found);
    } else if (!IsBareDrive(work) && !Port().CreateFolder(work, NameCoding)) {
      RefuseFolderNotMade(work);
    }
    *at = '\\';
  }
  // A file's own name may already be a link too.
  if (*end != '\0' && Port().FindFile(work, &found, NameCoding)) RefuseLinkLeadingOut(work, found);
}

bool IsValidDrive(char letter) {
  const char root[4] = {letter, ':', '\\', '\0'};
  return Port().DriveType(root) > DRIVE_NONE_LIMIT;
}

bool PathExists(const char* path, bool* isFolder, TextCoding coding) {
  FoundFile found;
  if (!Port().FindFile(path, &found, coding)) return false;
  if (isFolder && found.isDirectory) *isFolder = true;
  return true;
}

bool CreateFolder(const char* path) { return Port().CreateFolder(path, TextCoding::ANSI); }

void AppendSeparator(char* text, unsigned size) {
  const size_t length = std::strlen(text);
  if (length > 0 && IsSeparator(text[length - 1])) return;
  AppendText(text, size, "\\");
}

const char* BaseName(const char* path) {
  const char* base = path;
  if (path[0] == '\0') return path;
  for (const char* at = path + 1; *at; ++at) {
    if (IsSeparator(*at)) base = at + 1;
  }
  return base;
}

}  // namespace tsfx
