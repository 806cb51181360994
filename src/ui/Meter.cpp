#include "ui/Meter.h"

#include <cstdint>
#include <limits>

namespace tsfx {

MeterLayout LayOutMeter(int32_t width, int32_t height, uint16_t range, uint16_t position, int32_t textHeight) {
  if (range == 0) {  // an empty bar rather than a division by zero
    range = 1;
    position = 0;
  }
  // A position above the range reaches past the right edge; the wide product
  // keeps a very large one from wrapping into an empty bar.
  const int64_t filled = int64_t{width} * position / range;
  MeterLayout layout;
  layout.filledRight = static_cast<int32_t>(filled < std::numeric_limits<int32_t>::max() ? filled
                                                                                          : std::numeric_limits<int32_t>::max());
  layout.textX = width / 2;
  // A quarter of the free height: the text sits above the middle.
  layout.textY = (height - textHeight) >> 2;
  return layout;
}

int32_t MeterFontHeight(int32_t dotsPerInch) { return dotsPerInch * -6 / 72; }

}  // namespace tsfx
