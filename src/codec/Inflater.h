// Raw Deflate (RFC 1951) decoder between the byte source and sink of
// common/ByteStream.h.
#pragma once

#include <cstdint>

namespace tsfx {

// 0: the final block was decoded; 1: invalid data, or a stream that needs
// bits past the end of its input; 2: block type 3 or an over-subscribed code
// set.
int Inflate();

struct MemoryInflation {
  int result;
  uint32_t consumed;  // bytes of the stream the decode took
  uint32_t written;   // bytes that landed at the destination
};

// Inflates a stream held in memory into at most capacity bytes at the
// destination; output past the capacity is dropped.
MemoryInflation InflateInMemory(const uint8_t* stream, uint32_t size, uint8_t* destination, uint32_t capacity);

}  // namespace tsfx
