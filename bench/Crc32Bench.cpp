#include <zlib.h>

#include <cstdio>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "Benchmarks.h"
#include "common/Crc32.h"

namespace tsfx::bench {

namespace {

constexpr size_t TOTAL = 64u << 20;  // bytes checked per run, in pieces of the given size

// Gigabytes per second of the best run; the sum of the pieces' values is
// returned through check so that the decoders can be compared.
double Measure(uint32_t (*crc)(uint32_t, const uint8_t*, size_t), const std::vector<uint8_t>& data, size_t piece,
               uint32_t* check) {
  const double best = BestSeconds([&] {
    uint32_t sum = 0;
    for (size_t done = 0; done < TOTAL; done += piece) sum += crc(0xFFFFFFFF, data.data() + done % data.size(), piece);
    *check = sum;
  });
  return static_cast<double>(TOTAL) / 1e9 / best;
}

uint32_t Ours(uint32_t value, const uint8_t* bytes, size_t count) { return Crc32Advance(value, bytes, count); }

uint32_t Slices(uint32_t value, const uint8_t* bytes, size_t count) {
  return Crc32AdvanceBySlices(value, bytes, count);
}

// zlib's register is kept complemented; the values compare once complemented alike.
uint32_t Zlib(uint32_t value, const uint8_t* bytes, size_t count) {
  return ~static_cast<uint32_t>(crc32(~value, bytes, static_cast<uInt>(count)));
}

}  // namespace

void CompareCrc32() {
  BuildCrc32Table();
  std::vector<uint8_t> data(1u << 20);
  uint32_t seed = 7;
  for (uint8_t& byte : data) byte = static_cast<uint8_t>((seed = seed * 1103515245 + 12345) >> 16);

  std::printf("\nCRC-32: GB/s (best run), 64 MiB in pieces\n");
  std::printf("%-10s %9s %9s %9s %10s\n", "piece", "ours", "slices", "zlib", "ours/zlib");
  for (size_t piece : {size_t{2048}, size_t{1} << 20}) {
    uint32_t ours = 0, slices = 0, zlib = 0;
    const double oursSpeed = Measure(Ours, data, piece, &ours);
    const double slicesSpeed = Measure(Slices, data, piece, &slices);
    const double zlibSpeed = Measure(Zlib, data, piece, &zlib);
    if (ours != zlib || slices != zlib) throw std::runtime_error("the CRC-32 forms disagree");
    std::printf("%-10zu %9.2f %9.2f %9.2f %10.2f\n", piece, oursSpeed, slicesSpeed, zlibSpeed, oursSpeed / zlibSpeed);
  }
}

}  // namespace tsfx::bench
