// Names as a terminal may be shown them: an entry name must not clear the
// screen, move the cursor or print a line of its own.
#pragma once

#include <cstddef>

namespace tsfx {

// Copies the text with its control characters written as \xNN: the bytes
// below 0x20 and 0x7F, and the C1 controls, which are U+0080..U+009F in a
// text that is UTF-8 and the bytes 0x80..0x9F in one that is not. Writes as
// much as fits, terminated; returns the size the whole result needs.
size_t EscapeControls(const char* text, size_t length, char* out, size_t size);

}  // namespace tsfx
