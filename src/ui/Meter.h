// Meter geometry: a pure function of the client size, range and position.
#pragma once

#include <cstdint>

namespace tsfx {

// What the meter sets itself when it is created.
constexpr uint16_t METER_CREATED_RANGE = 100;
constexpr uint16_t METER_CREATED_POSITION = 50;

struct MeterLayout {
  int32_t filledRight;  // the filled rectangle spans 0..filledRight
  int32_t textX;
  int32_t textY;
};

MeterLayout LayOutMeter(int32_t width, int32_t height, uint16_t range, uint16_t position, int32_t textHeight);

// lfHeight of the meter font for the display's vertical dots per inch.
int32_t MeterFontHeight(int32_t dotsPerInch);

}  // namespace tsfx
