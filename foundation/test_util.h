// Helpers for the unit tests: error numbers are printed with their names.
#ifndef VT_FOUNDATION_TEST_UTIL_H_
#define VT_FOUNDATION_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <string>

#include "foundation/error_codes.h"

inline std::string VtErrorString(int error) {
  const char* name = FoundationErrorName(error);
  // A null name adds nothing, so an unnamed number prints as digits alone.
  return std::to_string(error) + (name ? std::string(" (") + name + ")" : std::string());
}

// Compares the strings so that a failure shows the names; the leading number keeps different
// errors unequal even if their names match.
#define EXPECT_VT_ERROR(expected, expr) EXPECT_EQ(VtErrorString(expected), VtErrorString(expr))
#define ASSERT_VT_ERROR(expected, expr) ASSERT_EQ(VtErrorString(expected), VtErrorString(expr))
#define ASSERT_VT_OK(expr) ASSERT_VT_ERROR(0, (expr))
#define EXPECT_VT_OK(expr) EXPECT_VT_ERROR(0, (expr))

#endif  // VT_FOUNDATION_TEST_UTIL_H_
