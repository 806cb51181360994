#include "common/Utf8.h"

#include <cstdint>

namespace tsfx {

size_t Utf8SequenceLength(const char* at, const char* end) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(at);
  const uint8_t lead = bytes[0];
  if (lead < 0x80) return 1;
  // The lead byte fixes the length and, for the edges of the code space, the
  // range of the second byte: that is where overlong forms, surrogates and
  // code points past U+10FFFF are told apart.
  size_t length = 0;
  uint8_t low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (end - at < static_cast<ptrdiff_t>(length) || bytes[1] < low || bytes[1] > high) return 0;
  for (size_t i = 2; i < length; ++i)
    if ((bytes[i] & 0xC0) != 0x80) return 0;
  return length;
}

bool IsUtf8(const char* text, size_t length) {
  const char* const end = text + length;
  for (const char* at = text; at < end;) {
    const size_t sequence = Utf8SequenceLength(at, end);
    if (sequence == 0) return false;
    at += sequence;
  }
  return true;
}

}  // namespace tsfx
