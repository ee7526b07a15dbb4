#include "foundation/case_text.h"

#include <gtest/gtest.h>

namespace {

int Sign(int v) { return (v > 0) - (v < 0); }

TEST(CaseTextTest, CompareIgnoresCaseAndReportsTheFirstDifference) {
  struct Case {
    const char* a;
    const char* b;
    size_t n;  // 0: StrCaseCmp; otherwise StrNCaseCmp with this count
    int sign;
  } cases[] = {
      {"Content-Length", "CONTENT-length", 0, 0},
      {"abc", "abd", 0, -1},
      {"abd", "ABC", 0, 1},
      {"abc", "ab", 0, 1},  // the longer text is greater
      {"", "", 0, 0},
      {nullptr, "", 0, 0},
      {"abc", "ABD", 2, 0},
      {"abc", "ABD", 3, -1},
      {"abc", "xyz", static_cast<size_t>(-1), -1},
      {"GET", "get ", 3, 0},
      {"\xE9t\xE9", "\xC9T\xC9", 0, 1},  // only ASCII letters fold: 0xE9 > 0xC9
  };
  for (const Case& c : cases) {
    const int result = c.n == 0 ? StrCaseCmp(c.a, c.b) : StrNCaseCmp(c.a, c.b, c.n);
    EXPECT_EQ(c.sign, Sign(result)) << (c.a ? c.a : "(null)") << " vs " << c.b << " n=" << c.n;
  }
  EXPECT_EQ(0, StrNCaseCmp("abc", "xyz", 0));
  EXPECT_EQ('C' - 'D', StrCaseCmp("abc", "abd"));  // the difference itself
}

TEST(CaseTextTest, SearchFindsTheFirstMatch) {
  static const char kContentType[] = "Content-Type";
  struct Case {
    const char* haystack;
    const char* needle;
    int offset;  // -1: no match
  } cases[] = {
      {kContentType, "TYPE", 8},  // the T four characters from the end
      {kContentType, "content", 0},
      {kContentType, "", 0},
      {"", "", -1},
      {"", "a", -1},
      {nullptr, "a", -1},
      {"aaab", "AAB", 1},  // a partial match restarts one byte later
      {"keep-alive", "Alive!", -1},
      {"ab", "abc", -1},
      {"x-KEEP-ALIVE, keep-alive", "keep-alive", 2},
  };
  for (const Case& c : cases) {
    const char* hit = StrCaseStr(c.haystack, c.needle);
    if (c.offset < 0) {
      EXPECT_EQ(nullptr, hit) << c.haystack << " / " << c.needle;
    } else {
      ASSERT_NE(nullptr, hit) << c.haystack << " / " << c.needle;
      EXPECT_EQ(c.offset, hit - c.haystack) << c.haystack << " / " << c.needle;
    }
  }
}

}  // namespace
