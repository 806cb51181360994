#include "extract/EntryNames.h"

#include <cstring>
#include <initializer_list>

#include "common/Text.h"

namespace tsfx {

namespace {

// "..", and the forms Windows trims to it (trailing dots and blanks).
bool IsParentComponent(const char* start, const char* end) {
  if (end - start < 2 || start[0] != '.' || start[1] != '.') return false;
  for (const char* at = start + 2; at < end; ++at) {
    if (*at != '.' && *at != ' ') return false;
  }
  return true;
}

template <typename Test>
bool AnyComponent(const char* name, Test test) {
  const char* start = name;
  for (const char* at = name;; ++at) {
    if (*at == '\0' || IsSeparator(*at)) {
      if (test(start, at)) return true;
      if (*at == '\0') return false;
      start = at + 1;
    }
  }
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameLetters(const char* text, size_t length, const char* upper) {
  if (std::strlen(upper) != length) return false;
  for (size_t i = 0; i < length; ++i)
    if (Upper(text[i]) != upper[i]) return false;
  return true;
}

// 1 to 9, or a superscript 1, 2 or 3 (U+00B9, U+00B2, U+00B3) as one byte of
// the Windows Latin code page or as its two UTF-8 bytes.
bool IsPortDigit(const char* text, size_t length) {
  const auto last = static_cast<unsigned char>(text[length - 1]);
  const bool superscript = last == 0xB9 || last == 0xB2 || last == 0xB3;
  if (length == 1) return (last >= '1' && last <= '9') || superscript;
  return length == 2 && static_cast<unsigned char>(text[0]) == 0xC2 && superscript;
}

}  // namespace

bool IsUnsafeEntryName(const char* name) {
  if (name[0] != '\0' && name[1] == ':') return true;
  // The join drops one leading separator; a second one would root the path.
  if (IsSeparator(name[0]) && IsSeparator(name[1])) return true;
  return AnyComponent(name, IsParentComponent);
}

bool IsDeviceName(const char* component, size_t length) {
  // Windows looks only at what comes before the first '.' or ':', blanks at its end dropped.
  size_t stem = 0;
  while (stem < length && component[stem] != '.' && component[stem] != ':') ++stem;
  while (stem > 0 && component[stem - 1] == ' ') --stem;
  for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
    if (SameLetters(component, stem, device)) return true;
  if (stem < 4 || !(SameLetters(component, 3, "COM") || SameLetters(component, 3, "LPT"))) return false;
  return IsPortDigit(component + 3, stem - 3);
}

bool HasDeviceComponent(const char* name) {
  return AnyComponent(name, [](const char* start, const char* end) {
    return IsDeviceName(start, static_cast<size_t>(end - start));
  });
}

}  // namespace tsfx
