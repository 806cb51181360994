#include "Pattern.h"

#include <cctype>
#include <cstring>

namespace builder {

namespace {

constexpr size_t NO_SET = 0;

bool InClass(const std::string& name, unsigned char c) {
  static const struct {
    const char* name;
    int (*test)(int);
  } classes[] = {{"alnum", std::isalnum}, {"alpha", std::isalpha}, {"blank", std::isblank},
                 {"cntrl", std::iscntrl}, {"digit", std::isdigit}, {"graph", std::isgraph},
                 {"lower", std::islower}, {"print", std::isprint}, {"punct", std::ispunct},
                 {"space", std::isspace}, {"upper", std::isupper}, {"xdigit", std::isxdigit}};
  for (const auto& known : classes)
    if (name == known.name) return known.test(c) != 0;
  return false;
}

// One byte of a set at `at`, '\' taking the next; false when the pattern ends first.
bool SetByte(const std::string& pattern, size_t& at, unsigned char& byte) {
  if (pattern[at] == '\\' && ++at == pattern.size()) return false;
  byte = static_cast<unsigned char>(pattern[at++]);
  return true;
}

// The set whose '[' stands at `start`: its length, or NO_SET when no ']'
// closes it; `member` tells whether the byte belongs to it.
size_t ReadSet(const std::string& pattern, size_t start, unsigned char c, bool& member) {
  size_t at = start + 1;
  const bool negated = at < pattern.size() && (pattern[at] == '!' || pattern[at] == '^');
  if (negated) ++at;
  bool found = false;
  for (bool first = true;; first = false) {
    if (at >= pattern.size()) return NO_SET;
    if (pattern[at] == ']' && !first) break;
    if (pattern.compare(at, 2, "[:") == 0) {
      const size_t close = pattern.find(":]", at + 2);
      if (close == std::string::npos) return NO_SET;
      found |= InClass(pattern.substr(at + 2, close - at - 2), c);
      at = close + 2;
      continue;
    }
    unsigned char low, high;
    if (!SetByte(pattern, at, low)) return NO_SET;
    high = low;
    if (at + 1 < pattern.size() && pattern[at] == '-' && pattern[at + 1] != ']') {
      ++at;
      if (!SetByte(pattern, at, high)) return NO_SET;
    }
    found |= low <= c && c <= high;
  }
  member = found != negated;
  return at + 1 - start;
}

// Whether the pattern's element at `at` takes the byte; moves `at` past it.
bool TakesByte(const std::string& pattern, size_t& at, unsigned char c) {
  if (pattern[at] == '?') {
    ++at;
    return true;
  }
  if (pattern[at] == '[') {
    bool member = false;
    if (const size_t length = ReadSet(pattern, at, c, member); length != NO_SET) {
      at += length;
      return member;
    }
  }
  if (pattern[at] == '\\') ++at;  // the caller has ruled out a lone '\' at the end
  return static_cast<unsigned char>(pattern[at++]) == c;
}

bool EndsInLoneBackslash(const std::string& pattern) {
  size_t backslashes = 0;
  for (size_t at = pattern.size(); at > 0 && pattern[at - 1] == '\\'; --at) ++backslashes;
  return backslashes % 2 == 1;
}

}  // namespace

// Greedy with one point of return: the last '*' and the text position it
// has taken up to, as any '*' before it can then take no more.
bool MatchesPattern(const std::string& pattern, const std::string& text) {
  if (EndsInLoneBackslash(pattern)) return false;
  size_t p = 0, t = 0;
  size_t starNext = std::string::npos, starText = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starNext = ++p;
      starText = t;
      continue;
    }
    size_t next = p;
    if (p < pattern.size() && TakesByte(pattern, next, static_cast<unsigned char>(text[t]))) {
      p = next;
      ++t;
      continue;
    }
    if (starNext == std::string::npos) return false;
    p = starNext;
    t = ++starText;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace builder
