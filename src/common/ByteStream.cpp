/*
 * Keeps the global source and sink cursors that the inflater reads and writes, each driven either
 * by a hook or by a fixed block in memory. The Use calls install a mode and must run before the
 * first fetch or put. ChunkStart marks where the current input chunk begins, so that UntakeInput
 * can put bytes back only within that chunk. On output, OutputCount is the fill of a buffer of
 * OUTPUT_BUFFER_SIZE bytes; in memory mode a full buffer only resets the count, while the cursor
 * keeps moving on through the destination.
 */
#include "common/ByteStream.h"

#include <cstring>

#include "common/State.h"

namespace tsfx {

const uint8_t* InputCursor;
int32_t InputCount;
uint8_t* OutputCursor;
int32_t OutputCount;
bool MemoryOutput;
uint8_t* MemoryOutputEnd;

namespace {

RefillHook Refill;
FlushHook Flush;
const uint8_t* ChunkStart;  // where the bytes of the current chunk begin

void FlushOutputBuffer() {
  // In memory mode the bytes already sit where they belong, so a full piece only restarts the
  // count.
  if (MemoryOutput) {
    OutputCount = 0;
    return;
  }
  // The piece begins OutputCount bytes behind the cursor.
  Flush(OutputCursor - OutputCount);
}

}  // namespace

void UseRefillInput(RefillHook refill) {
  Refill = refill;
  // A count of 0 sends the first FetchByte down the refill path.
  InputCount = 0;
  ChunkStart = InputCursor;
}

void UseFlushOutput(FlushHook flush, uint8_t* buffer) {
  Flush = flush;
  MemoryOutput = false;
  OutputCursor = buffer;
  OutputCount = 0;
}

void UseMemoryInput(const uint8_t* block, uint32_t length) {
  // With no hook, RefillSource reports the end of the data once the block is used up.
  Refill = nullptr;
  InputCursor = ChunkStart = block;
  InputCount = static_cast<int32_t>(length);
}

void UseMemoryOutput(uint8_t* destination, uint32_t capacity) {
  OutputCursor = destination;
  OutputCount = 0;
  MemoryOutput = true;
  MemoryOutputEnd = destination + capacity;
}

int32_t RefillSource() {
  if (!Refill) {
    InputCount = 0;
    return 0;
  }
  const int32_t count = Refill();
  // The hook has moved InputCursor to the new chunk, so ChunkStart is taken only after it.
  ChunkStart = InputCursor;
  return count;
}

void UntakeInput(uint32_t count) {
  const auto taken = static_cast<uint32_t>(InputCursor - ChunkStart);
  // Put-back stops at the chunk's start: with 5 bytes taken since ChunkStart, a request for 8
  // returns 5.
  if (count > taken) count = taken;
  InputCursor -= count;
  InputCount += static_cast<int32_t>(count);
}

int FetchAfterRefill(uint16_t* cell) {
  if (RefillSource() == 0) return 0;
  // FetchByte left InputCount at -1 and the refill replaced it with the chunk size; this takes one
  // byte from that chunk.
  --InputCount;
  *cell = *InputCursor++;
  return 8;
}

uint32_t MemoryOutputRoom() { return MemoryOutput ? static_cast<uint32_t>(MemoryOutputEnd - OutputCursor) : 0; }

void AdvanceMemoryOutput(uint32_t count) {
  OutputCursor += count;
  // The count wraps with the buffer size to keep PutOutput's flush points in step: 2040 plus 10
  // gives 2.
  OutputCount = static_cast<int32_t>((static_cast<uint32_t>(OutputCount) + count) % OUTPUT_BUFFER_SIZE);
}

void PutOutput(const uint8_t* bytes, uint32_t count) {
  while (count > 0) {
    if (OutputCount == 0 && count >= OUTPUT_BUFFER_SIZE && !MemoryOutput) {
      // The hook reads OutputCount, so it is set to a whole piece before the in-place flush.
      OutputCount = static_cast<int32_t>(OUTPUT_BUFFER_SIZE);
      Flush(bytes);
      bytes += OUTPUT_BUFFER_SIZE;
      count -= OUTPUT_BUFFER_SIZE;
      continue;
    }
    const uint32_t room = OUTPUT_BUFFER_SIZE - static_cast<uint32_t>(OutputCount);
    const uint32_t part = count < room ? count : room;
    uint32_t kept = part;
    // Memory output drops whatever would land at or past its end.
    if (MemoryOutput && kept > static_cast<uint32_t>(MemoryOutputEnd - OutputCursor)) {
      kept = static_cast<uint32_t>(MemoryOutputEnd - OutputCursor);
    }
    std::memcpy(OutputCursor, bytes, kept);
    OutputCursor += kept;
    // The count and the source move by the whole part even where memory output kept less.
    OutputCount += static_cast<int32_t>(part);
    bytes += part;
    count -= part;
    // A full buffer is flushed at once, so OutputCount stays below OUTPUT_BUFFER_SIZE between
    // calls.
    if (OutputCount == static_cast<int32_t>(OUTPUT_BUFFER_SIZE)) FlushOutputBuffer();
  }
}

}  // namespace tsfx
