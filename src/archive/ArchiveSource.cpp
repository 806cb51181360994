#include "archive/ArchiveSource.h"

#include "catalogue/Catalogue.h"
#include "codec/ZipDecryptor.h"
#include "common/State.h"
#include "common/Text.h"
#include "ui/ExtractionRun.h"

namespace tsfx {

namespace {

constexpr int MSG_READ_ERROR = 36;

}  // namespace

void OpenPackage() {
  ArchiveHandle = Port().Open(PackagePath, OpenMode::ReadDenyWrite);
  if (ArchiveHandle == FILE_ERROR) {
    ArchiveHandle = NO_FILE;
    ReportHeaderCorrupt();
  }
}

// Placeholder bodies until disk sets are written.
uint16_t ReadVolumeNumber(const char* root) { return NO_VOLUME; }
void SwitchVolume(uint16_t volume, bool exeExtension) {}

int32_t RefillInput() {
  if (EntryRemaining == 0) {
    InputCount = 0;
    return 0;
  }
  const uint32_t wanted = EntryRemaining < INPUT_BUFFER_SIZE ? EntryRemaining : INPUT_BUFFER_SIZE;
  int32_t count = Port().Read(ArchiveHandle, InputBuffer, wanted);
  if (count == FILE_ERROR || static_cast<uint32_t>(count) != wanted) ReportReadError(2);
  EntryRemaining -= static_cast<uint32_t>(count);
  InputCursor = InputBuffer;
  if (EntryEncrypted) DecryptBuffer(InputBuffer, static_cast<uint32_t>(count));
  InputCount = count - 1;
  return count;
}

int FetchByte(uint16_t* cell) {
  const int32_t remembered = InputCount--;
  if (remembered == 0 && RefillInput() == 0) return 0;
  *cell = *InputCursor++;
  return 8;
}

void ReadName(uint32_t count, char* buffer) {
  if (Port().Read(ArchiveHandle, buffer, count) != static_cast<int32_t>(count)) ReportReadError(1);
  buffer[count] = '\0';
}

void ReportReadError(int code) {
  FormatText(MessageBuffer, MESSAGE_BUFFER_SIZE, Message(MSG_READ_ERROR), PackagePath);
  char suffix[16];
  FormatText(suffix, sizeof suffix, " <%d>", code);
  AppendText(MessageBuffer, MESSAGE_BUFFER_SIZE, suffix);
  ReportFatal(MessageBuffer);
}

void UseMemoryInput(const uint8_t* block, uint32_t length) {
  EntryRemaining = 0;
  InputCursor = block;
  InputCount = static_cast<int32_t>(length);
}

}  // namespace tsfx
