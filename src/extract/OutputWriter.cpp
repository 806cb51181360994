#include "extract/OutputWriter.h"

#include "archive/ArchiveSource.h"
#include "catalogue/Catalogue.h"
#include "codec/Inflater.h"
#include "common/ByteStream.h"
#include "common/Crc32.h"
#include "common/State.h"
#include "common/Text.h"
#include "extract/NameCoding.h"
#include "extract/OutputPaths.h"
#include "startup/SfxConfig.h"
#include "ui/DialogView.h"
#include "ui/ExtractionRun.h"
#include "ui/MainDialog.h"

namespace tsfx {

namespace {

constexpr int MSG_OVERWRITE = 16;
constexpr int MSG_CREATE_FAILED = 28;
constexpr int MSG_UNSUPPORTED_METHOD = 29;
constexpr int MSG_BAD_CRC = 30;

constexpr uint16_t METHOD_STORED = 0;
constexpr uint16_t METHOD_DEFLATED = 8;

// Brings the meter up to date before the dialog gets a chance to paint.
void RepaintMeter() {
  if (!MainWindow) return;
  if (MeterVisible) MainWindow->SendMeter(METER_SETPOS, static_cast<uint16_t>(ProgressPercent()));
  MainWindow->Invalidate(IDC_METER);
  MainWindow->Update();
}

// Each chunk goes to the output as it lies in the input buffer; a chunk that
// starts an empty output buffer is written from there without a copy.
void CopyStoredData() {
  while (RefillInput() > 0) {
    PutOutput(InputCursor, static_cast<uint32_t>(InputCount));
    InputCursor += InputCount;
    InputCount = 0;
  }
}

// A Deflate stream may end before the entry's data does; the rest is read
// and dropped so that the next record is read where it begins.
void DropRestOfEntry() {
  while (RefillInput() > 0) {
  }
}

void WriteEntryData() {
  switch (LocalHeader.method) {
    case METHOD_STORED:
      ShowEntryStatus();
      CopyStoredData();
      break;
    case METHOD_DEFLATED:
      ShowEntryStatus();
      Inflate();
      DropRestOfEntry();
      break;
    default:
      ReportFatal(Message(MSG_UNSUPPORTED_METHOD));
  }
}

void WriteLastPiece() {
  if (OutputCount <= 0) return;
  Crc32Update(OutputBuffer, static_cast<size_t>(OutputCount));
  CheckWrite(Port().Write(OutputHandle, OutputBuffer, static_cast<uint32_t>(OutputCount)));
}

uint16_t ClampField(uint16_t word, int shift, uint16_t mask, uint16_t low, uint16_t high) {
  uint16_t value = static_cast<uint16_t>((word >> shift) & mask);
  if (value < low) value = low;
  if (value > high) value = high;
  return static_cast<uint16_t>((word & ~(mask << shift)) | (value << shift));
}

}  // namespace

unsigned ProgressPercent() {
  const uint32_t total = ReadSfxConfig().totalSize;
  if (total == 0) return 100;
  return static_cast<unsigned>(static_cast<uint64_t>(BytesDone) * 100 / total);
}

bool ConfirmOverwrite() {
  if (OverwriteWithoutPrompt || !PathExists(EntryName, nullptr, NameCoding)) return true;
  if (MeterVisible) RepaintMeter();
  CopyText(DisplayName, sizeof DisplayName, EntryName);
  FormatText(MessageBuffer, MESSAGE_BUFFER_SIZE, Message(MSG_OVERWRITE), ShownName(DisplayName));
  const int answer = Port().ShowBox(MessageBuffer, ProgramTitle, box::YESNOCANCEL, NameCoding);
  if (answer == box::ANSWER_CANCEL) throw FatalError{RUN_CANCELLED};
  return answer == box::ANSWER_YES;
}

void ExtractEntry() {
  CrcRegister = 0xFFFFFFFF;
  UseArchiveInput();
  UseFlushOutput(FlushOutput, OutputBuffer);
  CreateOutputFile();
  if (EntryRemaining > 0) WriteEntryData();
  ++FilesExtracted;
  WriteLastPiece();
  SetOutputFileTime();
  Port().Close(OutputHandle);
  OutputHandle = NO_FILE;
  CrcRegister ^= 0xFFFFFFFF;
  if (CrcRegister != LocalHeader.crc32) {
    FormatText(MessageBuffer, MESSAGE_BUFFER_SIZE, Message(MSG_BAD_CRC), ShownName(DisplayName),
               static_cast<unsigned long>(CrcRegister), static_cast<unsigned long>(LocalHeader.crc32));
    ReportFatal(MessageBuffer, NameCoding);
  }
}

void CreateOutputFile() {
  CopyText(DisplayName, sizeof DisplayName, EntryName);
  OutputHandle = Port().Create(DisplayName, NameCoding);
  if (OutputHandle == FILE_ERROR) {
    OutputHandle = NO_FILE;
    FormatText(MessageBuffer, MESSAGE_BUFFER_SIZE, Message(MSG_CREATE_FAILED), ShownName(DisplayName));
    ReportFatal(MessageBuffer, NameCoding);
  }
}

void SetOutputFileTime() {
  uint16_t time = LocalHeader.time;
  time = ClampField(time, 0, 0x1F, 0, 29);   // seconds / 2
  time = ClampField(time, 5, 0x3F, 0, 59);   // minutes
  time = ClampField(time, 11, 0x1F, 0, 23);  // hours
  uint16_t date = LocalHeader.date;
  date = ClampField(date, 0, 0x1F, 1, 31);   // day
  date = ClampField(date, 5, 0x0F, 1, 12);   // month
  // A day the month does not have is refused by the port; the file then
  // keeps the times it was given when it was written.
  Port().StampFileTime(OutputHandle, date, time);
}

void FlushOutput(const uint8_t* piece) {
  BytesDone += static_cast<uint32_t>(OutputCount);
  if (BytesDone - LastProgressStep >= PROGRESS_STEP && BytesDone >= LastProgressStep) {
    LastProgressStep = BytesDone;
    RepaintMeter();
  }
  Crc32Update(piece, static_cast<size_t>(OutputCount));
  CheckWrite(Port().Write(OutputHandle, piece, static_cast<uint32_t>(OutputCount)));
  OutputCursor = OutputBuffer;
  OutputCount = 0;
}

}  // namespace tsfx
