#include "extract/NameCoding.h"

#include <cstring>

#include "common/Fatal.h"
#include "common/State.h"
#include "common/Text.h"
#include "common/Utf8.h"
#include "extract/EntryNames.h"

namespace tsfx {

namespace {

// Not in the catalogue: these refusals came after it was fixed.
const char* const UNSAFE_NAME_TEXT = "Entry \"%s\" would be written outside the unzip folder - unzip operation cancelled.";
const char* const DEVICE_NAME_TEXT = "Entry \"%s\" names a device, not a file - unzip operation cancelled.";
const char* const INVALID_UTF8_TEXT = "Entry \"%s\" has a name that is not valid UTF-8 - unzip operation cancelled.";
const char* const UNCONVERTIBLE_TEXT =
    "Entry \"%s\" has a name that cannot be written on this system - unzip operation cancelled.";

// GetVersion's top bit: Windows 9x, whose file functions take ANSI names only.
constexpr uint32_t NO_WIDE_FILE_NAMES = 0x80000000;

[[noreturn]] void RefuseEntry(const char* format) {
  FormatText(MessageBuffer, MESSAGE_BUFFER_SIZE, format, ShownName(DisplayName));
  ReportFatal(MessageBuffer, NameCoding);
}

bool IsPlainAscii(const char* text) {
  for (; *text; ++text)
    if (static_cast<unsigned char>(*text) >= 0x80) return false;
  return true;
}

void UseCoding(TextCoding coding) {
  NameCoding = coding;
  CopyText(DisplayName, sizeof DisplayName, EntryName);
}

// A best-fit form could turn a character such as U+2215 or U+FF0F into a
// separator and defeat the checks that keep the entry inside the folder.
void ConvertNameToAnsi() {
  char converted[OUTPUT_PATH_SIZE];
  if (!Port().ConvertText(EntryName, TextCoding::UTF8, TextCoding::ANSI, converted, sizeof converted))
    RefuseEntry(UNCONVERTIBLE_TEXT);
  CopyText(EntryName, sizeof EntryName, converted);
  UseCoding(TextCoding::ANSI);
}

}  // namespace

void SettleEntryName(bool flaggedUtf8) {
  CopyText(EntryFolder, sizeof EntryFolder, UnzipFolder);
  UseCoding(TextCoding::ANSI);
  // ASCII reads the same in both codings, and stays on the ANSI functions.
  if (!flaggedUtf8 || IsPlainAscii(EntryName)) return;
  if (!IsUtf8(EntryName, std::strlen(EntryName))) RefuseEntry(INVALID_UTF8_TEXT);
  UseCoding(TextCoding::UTF8);
  if (Port().Version() & NO_WIDE_FILE_NAMES) {
    ConvertNameToAnsi();
    return;
  }
  if (!Port().ConvertText(UnzipFolder, TextCoding::ANSI, TextCoding::UTF8, EntryFolder, sizeof EntryFolder))
    RefuseEntry(UNCONVERTIBLE_TEXT);
}

void RefuseUnsafeEntryName() {
  if (IsUnsafeEntryName(EntryName)) RefuseEntryOutsideFolder();
  if (HasDeviceComponent(EntryName)) RefuseEntry(DEVICE_NAME_TEXT);
}

void RefuseEntryOutsideFolder() { RefuseEntry(UNSAFE_NAME_TEXT); }

const char* ShownName(const char* name) {
  static char shown[SHOWN_NAME_SIZE];
  Port().DisplayForm(name, shown, sizeof shown);
  return shown;
}

}  // namespace tsfx
