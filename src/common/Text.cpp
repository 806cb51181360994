/*
 * Bounded string helpers. With a size of 0 each one writes nothing; otherwise each leaves the
 * output terminated.
 */
#include "common/Text.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace tsfx {

void FormatText(char* out, size_t size, const char* format, ...) {
  if (size == 0) return;
  va_list args;
  va_start(args, format);
  std::vsnprintf(out, size, format, args);
  va_end(args);
}

void CopyText(char* out, size_t size, const char* text) {
  if (size == 0) return;
  size_t length = std::strlen(text);
  if (length >= size) length = size - 1;
  // memmove lets the text overlap the output.
  std::memmove(out, text, length);
  out[length] = '\0';
}

void AppendText(char* out, size_t size, const char* text) {
  size_t used = std::strlen(out);
  // When out already fills the buffer, nothing is appended.
  if (used < size) CopyText(out + used, size - used, text);
}

}  // namespace tsfx
