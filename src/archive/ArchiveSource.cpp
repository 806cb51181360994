#include "archive/ArchiveSource.h"

#include "catalogue/Catalogue.h"
#include "codec/ZipDecryptor.h"
#include "common/Fatal.h"
#include "common/State.h"
#include "common/Text.h"

namespace tsfx {

namespace {

constexpr int MSG_INSERT_DISK = 1;
constexpr int MSG_DISK_MISSING = 4;
constexpr int MSG_READ_ERROR = 36;
constexpr int READ_ERROR_REFILL = 2;

constexpr uint32_t VOLUME_LABEL_SIZE = 32;
constexpr char VOLUME_LABEL_PREFIX[] = "PKBACK#";
constexpr uint32_t VOLUME_LABEL_PREFIX_LENGTH = sizeof VOLUME_LABEL_PREFIX - 1;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The disk in the drive, asked for until it is labelled (or the user takes it
// as it is): the number it carries.
uint16_t LabelledVolume(const char* root, uint16_t wanted) {
  uint16_t number = ReadVolumeNumber(root);
  while (number == NO_VOLUME) {
    FormatText(MessageBuffer, MESSAGE_BUFFER_SIZE, Message(MSG_DISK_MISSING), static_cast<int>(wanted));
    const int answer = Port().ShowBox(MessageBuffer, ProgramTitle, box::ABORTRETRYIGNORE | box::ICONQUESTION);
    if (answer == box::ANSWER_ABORT) AbortRun();
    if (answer == box::ANSWER_IGNORE) return wanted;
    number = ReadVolumeNumber(root);
  }
  return number;
}

// The package's path with its extension replaced; a file name without one
// gets the extension appended.
void VolumePath(char* path, uint32_t size, bool exeExtension) {
  CopyText(path, size, PackagePath);
  char* extension = nullptr;
  for (char* at = path; *at; ++at) {
    if (*at == '.') extension = at;
    if (IsSeparator(*at)) extension = nullptr;
  }
  if (extension) *extension = '\0';
  AppendText(path, size, exeExtension ? ".EXE" : ".ZIP");
}

// The read after a volume ran out: the chunk in hand, or what the new volume
// gives when the old one gave nothing.
int32_t ContinueOnNextVolume(int32_t count, uint32_t wanted) {
  SwitchVolume(static_cast<uint16_t>(CurrentVolume + 1), ExeVolumes);
  if (count == 0) count = Port().Read(ArchiveHandle, InputBuffer, wanted);
  if (count == FILE_ERROR) ReportReadError(READ_ERROR_REFILL);
  return count;
}

}  // namespace

void OpenPackage() {
  ArchiveHandle = Port().Open(PackagePath, OpenMode::ReadDenyWrite);
  if (ArchiveHandle == FILE_ERROR) {
    ArchiveHandle = NO_FILE;
    ReportHeaderCorrupt();
  }
}

uint16_t ReadVolumeNumber(const char* root) {
  char label[VOLUME_LABEL_SIZE] = {};
  if (!Port().VolumeLabel(root, label, sizeof label)) return NO_VOLUME;
  label[VOLUME_LABEL_SIZE - 1] = '\0';
  for (uint32_t i = 0; i < VOLUME_LABEL_PREFIX_LENGTH; ++i) {
    if (label[i] != VOLUME_LABEL_PREFIX[i]) return NO_VOLUME;
  }
  const char* at = label;
  while (*at && *at != ' ' && *at != '.') ++at;
  while (*at && !IsDigit(*at)) ++at;
  if (!*at) return NO_VOLUME;
  uint16_t number = 0;
  for (; IsDigit(*at); ++at) number = static_cast<uint16_t>(number * 10 + (*at - '0'));
  return number;
}

void SwitchVolume(uint16_t volume, bool exeExtension) {
  if (ArchiveHandle != NO_FILE) {
    Port().Close(ArchiveHandle);
    ArchiveHandle = NO_FILE;
  }
  const char root[3] = {PackagePath[0], ':', '\0'};
  for (;;) {
    CurrentVolume = LabelledVolume(root, volume);
    if (CurrentVolume == volume) break;
    FormatText(MessageBuffer, MESSAGE_BUFFER_SIZE, Message(MSG_INSERT_DISK), static_cast<int>(volume), root);
    if (Port().ShowBox(MessageBuffer, ProgramTitle, box::OKCANCEL) != box::ANSWER_OK) AbortRun();
  }
  char path[MAX_PATH_TEXT + 4];
  VolumePath(path, sizeof path, exeExtension);
  ArchiveHandle = Port().Open(path, OpenMode::ReadDenyWrite);
  if (ArchiveHandle == FILE_ERROR) {
    ArchiveHandle = NO_FILE;
    ReportHeaderCorrupt();
  }
}

int32_t RefillInput() {
  if (EntryRemaining == 0) {
    InputCount = 0;
    return 0;
  }
  const uint32_t wanted = EntryRemaining < INPUT_BUFFER_SIZE ? EntryRemaining : INPUT_BUFFER_SIZE;
  int32_t count = Port().Read(ArchiveHandle, InputBuffer, wanted);
  if (!SpannedSet || count == FILE_ERROR) {
    if (static_cast<uint32_t>(count) != wanted) ReportReadError(READ_ERROR_REFILL);
  } else if (static_cast<uint32_t>(count) < wanted) {
    count = ContinueOnNextVolume(count, wanted);
    if (count == 0) {
      // Nothing on the new volume either: the entry ends here, and no later
      // fetch may hand out what an earlier refill left in the buffer.
      EntryRemaining = 0;
      InputCount = 0;
      return 0;
    }
  }
  EntryRemaining -= static_cast<uint32_t>(count);
  InputCursor = InputBuffer;
  if (EntryEncrypted) DecryptBuffer(InputBuffer, static_cast<uint32_t>(count));
  InputCount = count;
  return count;
}

void UseArchiveInput() { UseRefillInput(RefillInput); }

bool ReadExactly(FileHandle file, void* buffer, uint32_t count) {
  const int32_t got = Port().Read(file, buffer, count);
  return got != FILE_ERROR && static_cast<uint32_t>(got) == count;
}

void ReadName(uint32_t count, char* buffer) {
  if (!ReadExactly(ArchiveHandle, buffer, count)) ReportReadError(1);
  buffer[count] = '\0';
}

void ReportReadError(int code) {
  FormatText(MessageBuffer, MESSAGE_BUFFER_SIZE, Message(MSG_READ_ERROR), PackagePath);
  char suffix[16];
  FormatText(suffix, sizeof suffix, " <%d>", code);
  AppendText(MessageBuffer, MESSAGE_BUFFER_SIZE, suffix);
  ReportFatal(MessageBuffer);
}

bool SeekFromStart(FileHandle file, uint32_t offset) {
  // Past 2 GiB the signed offset of the seek would turn negative.
  if (offset > 0x7FFFFFFFu) return false;
  return Port().Seek(file, static_cast<int32_t>(offset), SEEK_FROM_START) == static_cast<int32_t>(offset);
}

}  // namespace tsfx
