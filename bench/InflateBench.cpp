/*
 * Builds three 12 MiB samples (word text, record-like binary and random bytes), deflates each once
 * with zlib at level 6 into a raw stream, then times our inflater, zlib and libdeflate decoding
 * that same stream. Each decoder writes into a buffer exactly the original's size, and its output
 * must equal the original or the run throws. CompareInflaters resets process state on a fake
 * platform and lends InflateWindow a local buffer for the whole comparison, clearing it at the
 * end.
 */
#include <libdeflate.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "Benchmarks.h"
#include "FakePlatform.h"
#include "codec/Inflater.h"
#include "common/State.h"

namespace tsfx::bench {

namespace {

using Bytes = std::vector<uint8_t>;

// 12 << 20 is 12,582,912 bytes per sample.
constexpr size_t SAMPLE_SIZE = 12u << 20;

// Fixed seed 1, so every run times the same text; the column count includes each word's trailing
// space.
Bytes Text(size_t size) {
  static const char* const words[] = {"the",    "of",     "and",   "window", "stream", "table", "a",
                                      "code",   "length", "bytes", "folder", "entry",  "is",    "to",
                                      "unzip",  "file",   "disk",  "which",  "when",   "with",  "for",
                                      "output", "every",  "set",   "block",  "first",  "last",  "Tessel"};
  std::mt19937 random(1);
  Bytes data;
  // The loop may overshoot by one word and its punctuation; the extra 32 bytes cover that before
  // the resize trims it.
  data.reserve(size + 32);
  unsigned column = 0;
  while (data.size() < size) {
    const std::string word = words[random() % std::size(words)];
    data.insert(data.end(), word.begin(), word.end());
    column += static_cast<unsigned>(word.size()) + 1;
    // For example, at column 66 the word "window" adds 7, giving 73 > 70, so the line ends with
    // '.' (one time in four) or ',' and a newline.
    if (column > 70) {
      data.push_back(random() % 4 == 0 ? '.' : ',');
      data.push_back('\n');
      column = 0;
    } else {
      data.push_back(' ');
    }
  }
  data.resize(size);
  return data;
}

// Records of counters, small numbers and a few random bytes, as program and
// database files hold them.
Bytes Binary(size_t size) {
  std::mt19937 random(2);
  Bytes data;
  data.reserve(size + 32);
  // Each record is six 4-byte fields, 24 bytes; one record in eight also gets 16 random bytes.
  for (uint32_t record = 0; data.size() < size; ++record) {
    const uint32_t fields[] = {record, record * 8 + 0x401000, static_cast<uint32_t>(random() % 100),
                               static_cast<uint32_t>(random() % 4096), 0, static_cast<uint32_t>(random())};
    for (uint32_t field : fields) {
      // Little-endian: the low byte of each field comes first.
      for (int byte = 0; byte < 4; ++byte) data.push_back(static_cast<uint8_t>(field >> (8 * byte)));
    }
    if (random() % 8 == 0) {
      for (int i = 0; i < 16; ++i) data.push_back(static_cast<uint8_t>(random()));
    }
  }
  data.resize(size);
  return data;
}

Bytes Incompressible(size_t size) {
  std::mt19937 random(3);
  Bytes data(size);
  for (uint8_t& byte : data) byte = static_cast<uint8_t>(random());
  return data;
}

// windowBits -15 makes a raw stream with no zlib header, the form all three decoders are given;
// deflateBound sizes the output so one Z_FINISH call must reach Z_STREAM_END.
Bytes Deflate(const Bytes& data) {
  z_stream stream{};
  if (deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflate");
  Bytes out(deflateBound(&stream, data.size()));
  stream.next_in = const_cast<Bytef*>(data.data());
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  if (deflate(&stream, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

void OursInflate(const Bytes& stream, Bytes& output) {
  const MemoryInflation inflation = InflateInMemory(stream.data(), static_cast<uint32_t>(stream.size()),
                                                    output.data(), static_cast<uint32_t>(output.size()));
  // Any nonzero result counts as refusing the stream.
  if (inflation.result != 0) throw std::runtime_error("our inflater refused the stream");
}

void ZlibInflate(const Bytes& stream, Bytes& output) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) throw std::runtime_error("inflateInit2");
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = output.data();
  z.avail_out = static_cast<uInt>(output.size());
  const int status = inflate(&z, Z_FINISH);
  // The state is ended before the status check, so it is released even when the status leads to a
  // throw.
  inflateEnd(&z);
  if (status != Z_STREAM_END) throw std::runtime_error("zlib refused the stream");
}

void LibdeflateInflate(const Bytes& stream, Bytes& output) {
  // Allocated on the first call and reused afterwards, so later timed runs do not include its
  // allocation.
  static libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
  if (libdeflate_deflate_decompress(decompressor, stream.data(), stream.size(), output.data(), output.size(),
                                    nullptr) != LIBDEFLATE_SUCCESS) {
    throw std::runtime_error("libdeflate refused the stream");
  }
}

// Output megabytes per second of the best run.
double Measure(const std::function<void(const Bytes&, Bytes&)>& decode, const Bytes& stream, const Bytes& original) {
  // Every run overwrites this buffer; the comparison below checks what the last run left.
  Bytes output(original.size());
  const double best = BestSeconds([&] { decode(stream, output); });
  if (output != original) throw std::runtime_error("a decoder produced different bytes");
  return static_cast<double>(original.size()) / 1e6 / best;
}

}  // namespace

void CompareInflaters() {
  FakePlatform port;
  ResetProcessState(port);
  // The window is owned by this vector; InflateWindow is reset at the end so it does not point
  // into freed memory after return.
  Bytes window(INFLATE_WINDOW_ALLOCATION);
  InflateWindow = window.data();

  std::printf("Inflate: raw Deflate streams from zlib level 6, MB/s of output (best run)\n");
  std::printf("%-15s %9s %8s %9s %9s %11s %10s %16s\n", "stream", "MiB", "ratio", "ours", "zlib", "libdeflate",
              "ours/zlib", "ours/libdeflate");
  const struct {
    const char* name;
    Bytes (*make)(size_t);
  } samples[] = {{"text", Text}, {"binary", Binary}, {"incompressible", Incompressible}};
  for (const auto& sample : samples) {
    const Bytes original = sample.make(SAMPLE_SIZE);
    const Bytes stream = Deflate(original);
    const double ours = Measure(OursInflate, stream, original);
    const double zlib = Measure(ZlibInflate, stream, original);
    const double libdeflate = Measure(LibdeflateInflate, stream, original);
    // Ratio is original over compressed size; for example, 12 MiB deflated to 4 MiB prints 12.0
    // and 3.00.
    std::printf("%-15s %9.1f %8.2f %9.1f %9.1f %11.1f %10.2f %16.2f\n", sample.name,
                static_cast<double>(original.size()) / (1 << 20),
                static_cast<double>(original.size()) / static_cast<double>(stream.size()), ours, zlib, libdeflate,
                ours / zlib, ours / libdeflate);
  }
  InflateWindow = nullptr;
}

}  // namespace tsfx::bench
