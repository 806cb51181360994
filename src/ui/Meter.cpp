// Placeholder bodies until this layer is written.
#include "ui/Meter.h"

namespace tsfx {

MeterLayout LayOutMeter(int32_t width, int32_t height, uint16_t range, uint16_t position, int32_t textHeight) { return {}; }
int32_t MeterFontHeight(int32_t dotsPerInch) { return 0; }

}  // namespace tsfx
