// The builder's --exclude patterns match as fnmatch() without flags does, so
// that the Windows builder, which has no fnmatch(), takes what Linux takes.
#include <fnmatch.h>
#include <gtest/gtest.h>

#include <string>

#include "tools/build/Pattern.h"

namespace builder {
namespace {

TEST(PatternTest, AgreesWithFnmatch) {
  const char* const patterns[] = {
      "", "*", "**", "?", "a", "a*", "*.txt", "*/*.txt", "dir/*", "*b*c", "a?c", "a*b*c*d", "*a*a*a*",
      "[abc]", "[!abc]", "[^abc]", "[]a]", "[!]a]", "[a-c]x", "[c-a]", "[a-]", "[-a]", "[]-a]", "[!a-z]*",
      "[[:digit:]]*", "[[:alpha:][:digit:]]", "[![:space:]]", "[[:upper:]]", "[[:nope:]]", "[[:alpha:]",
      "[", "[a", "a[", "[]", "[!]", "[\\]]", "[a\\-z]", "\\*", "\\", "a\\", "a\\\\", "\\a", "[*]", "[?]",
      "*[", "x*[y", "\xc3\xa9*", "[\xc3\xa9]", "[\x80-\xff]*", ".*", "*.", "a/**/b",
  };
  const char* const texts[] = {
      "", "a", "b", "abc", "a.txt", "dir/a.txt", "dir/sub/a.txt", "abcd", "aXbYcZd", "aaa", "aXaYa", "]", "-",
      "x", "5x", "z", "A", " ", "\\", "*", "?", "[", "a[", "x[y", "\xc3\xa9t\xc3\xa9", "\xc3\xa9", ".hidden",
      "end.", "a/b", "a/x/y/b", "a\\", "c", "ax", "bx", "[a",
  };
  for (const char* pattern : patterns)
    for (const char* text : texts)
      EXPECT_EQ(MatchesPattern(pattern, text), fnmatch(pattern, text, 0) == 0)
          << "pattern \"" << pattern << "\" text \"" << text << "\"";
}

}  // namespace
}  // namespace builder
