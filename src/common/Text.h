// Small text helpers over NUL-terminated byte strings.
#pragma once

#include <cstddef>

namespace tsfx {

// wsprintfA-style formatting (%s, %d, %u, %08lx) into a buffer of the given
// size; the result is always terminated and never overruns.
void FormatText(char* out, size_t size, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

// Copies at most size - 1 bytes and terminates.
void CopyText(char* out, size_t size, const char* text);

// Appends as much of the text as fits, keeping the terminator.
void AppendText(char* out, size_t size, const char* text);

inline bool IsSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace tsfx
