#include "extract/EntryNames.h"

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

bool HasParentComponent(const char* name) {
  const char* start = name;
  for (const char* at = name;; ++at) {
    if (*at == '\0' || IsSeparator(*at)) {
      if (IsParentComponent(start, at)) return true;
      if (*at == '\0') return false;
      start = at + 1;
    }
  }
}

}  // namespace

bool IsUnsafeEntryName(const char* name) {
  if (name[0] != '\0' && name[1] == ':') return true;
  // The join drops one leading separator; a second one would root the path.
  if (IsSeparator(name[0]) && IsSeparator(name[1])) return true;
  return HasParentComponent(name);
}

}  // namespace tsfx
