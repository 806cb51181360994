// UTF-8 as archives flag their entry names with it.
#pragma once

#include <cstddef>

namespace tsfx {

// The length (1 to 4) of the well-formed UTF-8 sequence at the start of the
// bytes before end, or 0: overlong forms, surrogate halves, code points above
// U+10FFFF, stray continuation bytes and cut sequences are not UTF-8.
size_t Utf8SequenceLength(const char* at, const char* end);

bool IsUtf8(const char* text, size_t length);

}  // namespace tsfx
