/*
 * Table-driven checks of the date rules and of a string comparison that ignores case; neither
 * needs a fixture or shared state.
 */
#include "app/search_date.h"

#include <gtest/gtest.h>

#include "app/compare_no_case_lower.h"

namespace {

TEST(SearchDateTest, ValidDates) {
  struct Case {
    int day, month, year;
    bool valid;
  };
  const Case cases[] = {
      {29, 2, 2000, true},  {29, 2, 1900, false}, {29, 2, 2001, false}, {28, 2, 2001, true},
      {29, 2, 2024, true},  {31, 4, 2005, false}, {30, 4, 2005, true},  {1, 1, 1997, true},
      {31, 12, 2037, true}, {31, 12, 1996, false}, {1, 1, 2038, false}, {0, 1, 2000, false},
      {1, 0, 2000, false},  {1, 13, 2000, false}, {31, 12, 2021, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.valid, IsValidSearchDate(c.day, c.month, c.year))
        << c.day << "/" << c.month << "/" << c.year;
  }
}

TEST(CompareNoCaseLowerTest, OrdersByLowerCasedBytes) {
  struct Case {
    const char* a;
    const char* b;
    int result;
  };
  // Lower-casing puts "Z" above "_", as 'z' is 0x7A and '_' is 0x5F; upper-casing would reverse
  // them. 0xE9 ranks above "a" only when bytes compare as unsigned.
  const Case cases[] = {
      {"abc", "ABC", 0},  {"abc", "abd", -1}, {"B", "a", 1},        {"ab", "abc", -1},
      {"", "", 0},        {"Z", "_", 1},      {"\xE9", "a", 1},     {"http://A/", "http://a/", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.result, CompareNoCaseLower(c.a, c.b)) << c.a << " vs " << c.b;
    // Swapping the arguments must flip the sign, while equal strings stay 0.
    EXPECT_EQ(-c.result, CompareNoCaseLower(c.b, c.a)) << c.b << " vs " << c.a;
  }
}

}  // namespace
