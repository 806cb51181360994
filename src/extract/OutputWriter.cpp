#include "extract/OutputWriter.h"

#include "common/Crc32.h"
#include "common/State.h"
#include "startup/SfxConfig.h"
#include "ui/DialogView.h"
#include "ui/ExtractionRun.h"

namespace tsfx {

// Placeholder bodies until the entry writer is written.
bool ConfirmOverwrite() { return true; }
void ExtractEntry() {}
void CreateOutputFile() {}
void SetOutputFileTime() {}

unsigned ProgressPercent() {
  const uint32_t total = ReadSfxConfig().totalSize;
  if (total == 0) return 100;
  return static_cast<unsigned>(static_cast<uint64_t>(BytesDone) * 100 / total);
}

void FlushOutput() {
  if (MemoryOutput) {
    OutputCount = 0;
    return;
  }
  BytesDone += static_cast<uint32_t>(OutputCount);
  if (BytesDone - LastProgressStep >= PROGRESS_STEP && BytesDone >= LastProgressStep) {
    LastProgressStep = BytesDone;
    if (MainWindow) {
      if (MeterVisible) MainWindow->SendMeter(METER_SETPOS, static_cast<uint16_t>(ProgressPercent()));
      MainWindow->Invalidate(IDC_METER);
      MainWindow->Update();
    }
  }
  Crc32Update(OutputBuffer, static_cast<size_t>(OutputCount));
  CheckWrite(Port().Write(OutputHandle, OutputBuffer, static_cast<uint32_t>(OutputCount)));
  OutputCursor = OutputBuffer;
  OutputCount = 0;
}

void UseMemoryOutput(uint8_t* destination, uint32_t capacity) {
  OutputCursor = destination;
  OutputCount = 0;
  MemoryOutput = true;
  MemoryOutputEnd = destination + capacity;
}

}  // namespace tsfx
