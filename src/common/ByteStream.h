// The byte source and sink that the inflater works between. The archive
// reader installs the source's refill and the entry writer the sink's flush;
// memory mode serves the stub's packed resources without either. Nothing
// here knows what lies above it.
#pragma once

#include <cstdint>

namespace tsfx {

// Source: the bytes of the current chunk not yet taken.
extern const uint8_t* InputCursor;
extern int32_t InputCount;

// Sink: where the next output byte goes and how many the output buffer holds.
extern uint8_t* OutputCursor;
extern int32_t OutputCount;
extern bool MemoryOutput;
extern uint8_t* MemoryOutputEnd;  // memory output never writes at or past this

// Loads the next chunk into InputCursor and InputCount and returns its size;
// 0 at the end of the data.
using RefillHook = int32_t (*)();
// Hands on one full piece of OutputCount bytes from where it lies, and leaves
// the output buffer empty.
using FlushHook = void (*)(const uint8_t* piece);

// The source reads through the hook; the first fetch refills.
void UseRefillInput(RefillHook refill);
// The sink flushes through the hook from an empty buffer.
void UseFlushOutput(FlushHook flush, uint8_t* buffer);
// A block in memory, then the end of the data.
void UseMemoryInput(const uint8_t* block, uint32_t length);
// Every byte lands contiguously at the destination, and nothing is written
// past its capacity.
void UseMemoryOutput(uint8_t* destination, uint32_t capacity);

int32_t RefillSource();
// Puts back up to count of the bytes last taken, as far as the current chunk
// still holds them.
void UntakeInput(uint32_t count);

// The refill half of FetchByte, kept out of line so that the per-byte path
// inlines where bytes are taken one at a time.
int FetchAfterRefill(uint16_t* cell);

// Stores the next byte in the cell and returns 8, or returns 0 at the end of
// the data.
inline int FetchByte(uint16_t* cell) {
  if (InputCount-- == 0) return FetchAfterRefill(cell);
  *cell = *InputCursor++;
  return 8;
}

// Memory output: the room left before its end; 0 for output through the flush.
uint32_t MemoryOutputRoom();
// Memory output: counts count bytes that the caller wrote at OutputCursor itself.
void AdvanceMemoryOutput(uint32_t count);

// Appends bytes to the output, flushing every full piece. A whole piece that
// starts an empty buffer is flushed from where it lies, without a copy.
void PutOutput(const uint8_t* bytes, uint32_t count);

}  // namespace tsfx
