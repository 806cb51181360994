#include "extract/DefaultFolder.h"

#include <cstring>

#include "catalogue/Catalogue.h"
#include "common/State.h"
#include "common/Text.h"
#include "extract/OutputPaths.h"

namespace tsfx {

namespace {

constexpr int MSG_TEMP = 49;
constexpr uint32_t WINDOWS_FOLDER_ROOM = 250;

}  // namespace

bool DefaultUnzipFolder(char* destination) {
  char folder[MAX_PATH_TEXT];
  if (!FolderFromEnvironment("TMP", folder) && !FolderFromEnvironment("TEMP", folder) && !WindowsTempFolder(folder)) {
    return false;
  }
  TrimTrailingBackslash(folder);
  CopyText(destination, MAX_PATH_TEXT, folder);
  return true;
}

bool FolderFromEnvironment(const char* name, char* buffer) {
  const uint32_t length = Port().EnvironmentVariable(name, buffer, MAX_PATH_TEXT);
  // A value that does not fit comes back as the size it needs, and the buffer
  // holds nothing usable.
  if (length == 0 || length >= MAX_PATH_TEXT) return false;
  return buffer[0] != '\0' && !HasDbcsSlash(buffer);
}

bool WindowsTempFolder(char* buffer) {
  const uint32_t length = Port().WindowsFolder(buffer, WINDOWS_FOLDER_ROOM);
  if (length == 0 || length >= WINDOWS_FOLDER_ROOM) return false;
  AppendSeparator(buffer, MAX_PATH_TEXT);
  AppendText(buffer, MAX_PATH_TEXT, Message(MSG_TEMP));
  bool isFolder = false;
  if (PathExists(buffer, &isFolder)) {
    if (!isFolder) return false;
  } else if (!CreateFolder(buffer)) {
    return false;
  }
  return !HasDbcsSlash(buffer);
}

bool HasDbcsSlash(const char* text) {
  if (!text) return false;
  while (*text) {
    const char* next = Port().CharNext(text);
    if (next - text > 1 && (IsSeparator(text[0]) || IsSeparator(text[1]))) return true;
    if (next == text) break;
    text = next;
  }
  return false;
}

void TrimTrailingBackslash(char* text) {
  const size_t length = std::strlen(text);
  if (length > 2 && text[length - 1] == '\\' && text[length - 2] != '\\' && text[length - 2] != ':') {
    text[length - 1] = '\0';
  }
}

void ResolveDotFolder() {
  if (UnzipFolder[0] == '\0') {
    DefaultUnzipFolder(UnzipFolder);
    return;
  }
  if (std::strcmp(UnzipFolder, ".") != 0) return;
  char current[MAX_PATH_TEXT];
  const uint32_t length = Port().CurrentFolder(current, sizeof current);
  if (length > 0 && length < sizeof current) CopyText(UnzipFolder, sizeof UnzipFolder, current);
}

bool ChangeToFolder(char* folder) {
  const size_t length = std::strlen(folder);
  const bool cut = length > 3 && folder[length - 1] == '\\';
  if (cut) folder[length - 1] = '\0';
  const bool changed = Port().SetCurrentFolder(folder);
  if (cut) folder[length - 1] = '\\';
  return changed;
}

}  // namespace tsfx
