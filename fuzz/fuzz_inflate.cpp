// The inflater over arbitrary bytes, decoded as a packed resource is (memory
// in, memory out), with zlib as the oracle. Whatever the input, the decode
// must end in order, never write outside the destination (smaller than many
// outputs), and agree with zlib on every byte both produce and on the result:
// - where zlib decodes the stream, the same output, result 0 and the same
//   bytes consumed;
// - where zlib wants more input, result 1;
// - where zlib refuses the data, the result the refusal calls for, except for
//   what this decoder accepts on purpose: distances before the start of the
//   stream, a lone one-bit code-length code, code 16 first among the lengths.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FakePlatform.h"
#include "codec/Inflater.h"
#include "common/State.h"

using namespace tsfx;

namespace {

constexpr uint32_t DESTINATION_SIZE = 100000;

uint8_t window[INFLATE_WINDOW_ALLOCATION];

enum class Verdict { Decoded, Truncated, Refused };

struct Reference {
  Verdict verdict;
  std::string message;
  uint32_t consumed = 0;
  uint32_t kept = 0;  // output bytes held, at most DESTINATION_SIZE
  uint8_t output[DESTINATION_SIZE];
};

Reference reference;

void DecodeWithZlib(const uint8_t* data, size_t size) {
  z_stream stream{};
  if (inflateInit2(&stream, -15) != Z_OK) std::abort();
  stream.next_in = const_cast<Bytef*>(data);
  stream.avail_in = static_cast<uInt>(size);
  reference.kept = 0;
  uint8_t spill[16384];
  int status;
  do {
    const bool room = reference.kept < DESTINATION_SIZE;
    stream.next_out = room ? reference.output + reference.kept : spill;
    stream.avail_out = room ? DESTINATION_SIZE - reference.kept : sizeof spill;
    const uInt before = stream.avail_out;
    status = inflate(&stream, Z_NO_FLUSH);
    if (room) reference.kept += before - stream.avail_out;
  } while (status == Z_OK && (stream.avail_in > 0 || stream.avail_out == 0));
  reference.consumed = static_cast<uint32_t>(stream.total_in);
  reference.message = stream.msg ? stream.msg : "";
  reference.verdict = status == Z_STREAM_END ? Verdict::Decoded
                      : status == Z_DATA_ERROR ? Verdict::Refused
                                               : Verdict::Truncated;
  inflateEnd(&stream);
}

// The results this decoder may give where zlib refuses with the message.
bool ResultFits(const std::string& message, int result) {
  if (message == "invalid block type") return result == 2;
  if (message == "invalid distance too far back" || message == "invalid code lengths set" ||
      message == "invalid bit length repeat") {
    return true;
  }
  if (message == "invalid literal/lengths set" || message == "invalid distances set" ||
      message == "invalid code -- missing end-of-block") {
    return result == 1 || result == 2;
  }
  return result == 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FakePlatform port;
  static const bool ready = [] {
    ResetProcessState(port);
    InflateWindow = window;
    return true;
  }();
  (void)ready;
  // An exact-size block, so that a write past its end is caught.
  auto* destination = static_cast<uint8_t*>(std::malloc(DESTINATION_SIZE));
  // Each run starts from a clean window, so that a finding reproduces alone.
  std::memset(window, 0, sizeof window);
  const MemoryInflation ours = InflateInMemory(data, static_cast<uint32_t>(size), destination, DESTINATION_SIZE);
  DecodeWithZlib(data, size);

  const uint32_t common = ours.written < reference.kept ? ours.written : reference.kept;
  if (std::memcmp(destination, reference.output, common) != 0) std::abort();
  switch (reference.verdict) {
    case Verdict::Decoded:
      if (ours.result != 0 || ours.written != reference.kept || ours.consumed != reference.consumed) std::abort();
      break;
    case Verdict::Truncated:
      if (ours.result != 1) std::abort();
      break;
    case Verdict::Refused:
      if (!ResultFits(reference.message, ours.result)) std::abort();
      break;
  }
  std::free(destination);
  return 0;
}
