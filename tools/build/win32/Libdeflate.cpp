/*
 * Provides the libdeflate decompression and CRC-32 calls the builder uses on Windows, carried out
 * with zlib. A decompressor holds one raw-Deflate zlib stream, which is reset for each call. Each
 * buffer is handed to zlib in pieces of at most 1 GiB.
 */
#include "libdeflate.h"

#include <zlib.h>

#include <algorithm>

struct libdeflate_decompressor {
  z_stream stream{};
};

namespace {

// zlib counts in 32 bits; bigger buffers are fed and drained in pieces.
constexpr size_t PIECE = 1u << 30;

}  // namespace

libdeflate_decompressor* libdeflate_alloc_decompressor() {
  auto* decompressor = new libdeflate_decompressor;
  // -MAX_WBITS asks zlib for raw Deflate without a zlib header, which is how ZIP entries store it.
  if (inflateInit2(&decompressor->stream, -MAX_WBITS) == Z_OK) return decompressor;
  delete decompressor;
  return nullptr;
}

void libdeflate_free_decompressor(libdeflate_decompressor* decompressor) {
  if (!decompressor) return;
  inflateEnd(&decompressor->stream);
  delete decompressor;
}

libdeflate_result libdeflate_deflate_decompress_ex(libdeflate_decompressor* decompressor, const void* in,
                                                   size_t inBytes, void* out, size_t outBytesAvailable,
                                                   size_t* inBytesTaken, size_t* outBytesGiven) {
  z_stream& stream = decompressor->stream;
  // Each call decodes one whole stream from its start.
  inflateReset(&stream);
  auto* next = static_cast<const Bytef*>(in);
  auto* output = static_cast<Bytef*>(out);
  size_t inLeft = inBytes, outLeft = outBytesAvailable;
  int result = Z_OK;
  while (result == Z_OK) {  // until the end, damage, or input or output used up
    const uInt inPiece = static_cast<uInt>(std::min(inLeft, PIECE));
    const uInt outPiece = static_cast<uInt>(std::min(outLeft, PIECE));
    stream.next_in = const_cast<Bytef*>(next);
    stream.avail_in = inPiece;
    stream.next_out = output;
    stream.avail_out = outPiece;
    result = inflate(&stream, Z_NO_FLUSH);
    next += inPiece - stream.avail_in;
    output += outPiece - stream.avail_out;
    inLeft -= inPiece - stream.avail_in;
    outLeft -= outPiece - stream.avail_out;
  }
  // Output used up while input remains is reported as too little space; any other stop short of
  // the stream's end counts as bad data.
  if (result != Z_STREAM_END) return outLeft == 0 && inLeft > 0 ? LIBDEFLATE_INSUFFICIENT_SPACE : LIBDEFLATE_BAD_DATA;
  *inBytesTaken = inBytes - inLeft;
  *outBytesGiven = outBytesAvailable - outLeft;
  return LIBDEFLATE_SUCCESS;
}

uint32_t libdeflate_crc32(uint32_t crc, const void* bytes, size_t length) {
  auto* at = static_cast<const Bytef*>(bytes);
  for (size_t left = length; left > 0;) {
    const uInt piece = static_cast<uInt>(std::min(left, PIECE));
    // crc32 continues from the CRC passed in, so the pieces chain into one CRC.
    crc = static_cast<uint32_t>(crc32(crc, at, piece));
    at += piece;
    left -= piece;
  }
  return crc;
}
