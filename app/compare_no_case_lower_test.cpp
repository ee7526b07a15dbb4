#include "app/compare_no_case_lower.h"

#include <gtest/gtest.h>

#include <clocale>

namespace {

TEST(CompareNoCaseLowerTest, OrdersByLoweredUnsignedBytes) {
  // Regression: bytes of 0x80 and more went to tolower as negative chars
  // (undefined) and sorted before ASCII.
  struct Case {
    const char* a;
    const char* b;
    int order;
  } cases[] = {
      {"abc", "abc", 0},      {"ABC", "abc", 0},      {"a", "b", -1},
      {"B", "a", 1},          {"ab", "a", 1},         {"", "a", -1},
      {"", "", 0},            {"\xe9t\xe9", "ete", 1}, {"\x80", "z", 1},
      {"Z", "\xff", -1},      {"\xc9", "\xe9", -1},   {"[", "a", -1},  // '[' < 'a' once 'A'-'Z' lower
      {"_", "A", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.order, CompareNoCaseLower(c.a, c.b)) << c.a << " " << c.b;
    EXPECT_EQ(-c.order, CompareNoCaseLower(c.b, c.a)) << c.b << " " << c.a;
  }
}

}  // namespace
