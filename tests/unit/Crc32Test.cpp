#include <gtest/gtest.h>

#include <cstring>

#include "common/Crc32.h"

namespace tsfx {
namespace {

uint32_t Crc(const char* text) {
  CrcRegister = 0xFFFFFFFF;
  Crc32Update(reinterpret_cast<const uint8_t*>(text), std::strlen(text));
  return CrcRegister ^ 0xFFFFFFFF;
}

TEST(Crc32, MatchesTheZipCheckValues) {
  BuildCrc32Table();
  EXPECT_EQ(Crc32Table[1], 0x77073096u);
  EXPECT_EQ(Crc32Table[255], 0x2D02EF8Du);
  EXPECT_EQ(Crc("123456789"), 0xCBF43926u);
  EXPECT_EQ(Crc(""), 0u);
}

}  // namespace
}  // namespace tsfx
