#include <gtest/gtest.h>

#include "ui/Meter.h"

namespace tsfx {
namespace {

struct LayoutCase {
  int32_t width, height;
  uint16_t range, position;
  int32_t textHeight;
  int32_t filledRight, textX, textY;
};

TEST(MeterGeometry, FillsAndPlacesTheText) {
  const LayoutCase cases[] = {
      {200, 20, 100, 50, 13, 100, 100, 1},     // half of 200 px; text a quarter of the free height down
      {200, 20, 0, 77, 13, 0, 100, 1},         // range 0 paints an empty bar
      {200, 20, 100, 150, 13, 300, 100, 1},    // above the range: past the right edge
      {201, 20, 3, 1, 13, 67, 100, 1},         // both divisions truncate
      {200, 10, 100, 100, 13, 200, 100, -1},   // text taller than the bar: rounds down, not toward zero
      {40000, 20, 1, 65535, 13, 2147483647, 20000, 1},  // a huge product saturates, never wraps to empty
  };
  for (const LayoutCase& c : cases) {
    const MeterLayout layout = LayOutMeter(c.width, c.height, c.range, c.position, c.textHeight);
    EXPECT_EQ(layout.filledRight, c.filledRight) << c.width << " " << c.range << " " << c.position;
    EXPECT_EQ(layout.textX, c.textX) << c.width;
    EXPECT_EQ(layout.textY, c.textY) << c.height << " " << c.textHeight;
  }
}

TEST(MeterGeometry, FontHeightFollowsTheDisplay) {
  const struct {
    int32_t dpi, height;
  } cases[] = {{96, -8}, {120, -10}, {72, -6}, {100, -8}, {0, 0}};
  for (const auto& c : cases) EXPECT_EQ(MeterFontHeight(c.dpi), c.height) << c.dpi;
}

}  // namespace
}  // namespace tsfx
