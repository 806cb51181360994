// The Windows builder has no libdeflate, which Debian builds for Linux only:
// the few of its functions the builder calls, with their behaviour, over zlib.
#pragma once

#include <cstddef>
#include <cstdint>

struct libdeflate_decompressor;

enum libdeflate_result {
  LIBDEFLATE_SUCCESS = 0,
  LIBDEFLATE_BAD_DATA = 1,
  LIBDEFLATE_SHORT_OUTPUT = 2,
  LIBDEFLATE_INSUFFICIENT_SPACE = 3,
};

libdeflate_decompressor* libdeflate_alloc_decompressor();
void libdeflate_free_decompressor(libdeflate_decompressor* decompressor);

// Decodes one whole raw Deflate stream from `in` into `out`; the bytes it took
// and gave go to the last two arguments.
libdeflate_result libdeflate_deflate_decompress_ex(libdeflate_decompressor* decompressor, const void* in,
                                                   size_t inBytes, void* out, size_t outBytesAvailable,
                                                   size_t* inBytesTaken, size_t* outBytesGiven);

uint32_t libdeflate_crc32(uint32_t crc, const void* bytes, size_t length);
