#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <vector>

#include "common/Crc32.h"

namespace tsfx {
namespace {

uint32_t Crc(const uint8_t* bytes, size_t count) {
  CrcRegister = 0xFFFFFFFF;
  Crc32Update(bytes, count);
  return CrcRegister ^ 0xFFFFFFFF;
}

TEST(Crc32, MatchesTheZipCheckValues) {
  BuildCrc32Table();
  EXPECT_EQ(Crc32Table[1], 0x77073096u);
  EXPECT_EQ(Crc32Table[255], 0x2D02EF8Du);
  EXPECT_EQ(Crc(reinterpret_cast<const uint8_t*>("123456789"), 9), 0xCBF43926u);
  EXPECT_EQ(Crc(nullptr, 0), 0u);
}

// The eight-byte steps must agree with zlib at every length and alignment, and
// across runs split anywhere.
TEST(Crc32, AgreesWithZlibAtEveryLengthAlignmentAndSplit) {
  BuildCrc32Table();
  std::vector<uint8_t> data(300);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 131 + (i >> 3));
  for (size_t start = 0; start < 8; ++start)
    for (size_t length = 0; length + start <= data.size(); length += 7)
      ASSERT_EQ(Crc(data.data() + start, length), crc32(0, data.data() + start, static_cast<uInt>(length)))
          << "start " << start << " length " << length;
  for (size_t split = 0; split <= 40; ++split) {
    CrcRegister = 0xFFFFFFFF;
    Crc32Update(data.data(), split);
    Crc32Update(data.data() + split, 40 - split);
    EXPECT_EQ(CrcRegister ^ 0xFFFFFFFF, crc32(0, data.data(), 40));
  }
}

// Where the processor multiplies without carries, long runs fold 64 bytes a
// step; both forms must agree with zlib from any register value, across the
// lengths where the folding and the tail change over.
TEST(Crc32, BothFormsAgreeWithZlibOnLongRuns) {
  BuildCrc32Table();
  std::vector<uint8_t> data(2200);
  uint32_t seed = 12345;
  for (uint8_t& byte : data) byte = static_cast<uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
  for (size_t length : {0u, 15u, 16u, 63u, 64u, 65u, 79u, 80u, 127u, 128u, 129u, 191u, 192u, 255u, 256u, 1000u,
                        2047u, 2048u, 2049u, 2184u}) {
    for (size_t start : {0u, 1u, 7u, 15u}) {
      for (uint32_t crc : {0u, 0xFFFFFFFFu, 0x12345678u}) {
        const uint8_t* bytes = data.data() + start;
        const uint32_t expected = ~crc32(~crc, bytes, static_cast<uInt>(length));
        ASSERT_EQ(Crc32Advance(crc, bytes, length), expected) << "length " << length << " start " << start;
        ASSERT_EQ(Crc32AdvanceBySlices(crc, bytes, length), expected) << "length " << length << " start " << start;
      }
    }
  }
}

}  // namespace
}  // namespace tsfx
