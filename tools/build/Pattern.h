// The patterns of --exclude, matched the same way wherever the builder runs.
#pragma once

#include <string>

namespace builder {

// A shell pattern as fnmatch() without flags reads it in the C locale: '*'
// any run of bytes, '/' included; '?' any byte; [...] a set of bytes ('!' or
// '^' first negates it, ']' first belongs to it, ranges by byte value,
// [:class:] the classes of <cctype>); '\' takes the byte after it as it is.
// A '[' that no ']' closes is an ordinary byte; a pattern ending in a lone
// '\' matches nothing.
bool MatchesPattern(const std::string& pattern, const std::string& text);

}  // namespace builder
