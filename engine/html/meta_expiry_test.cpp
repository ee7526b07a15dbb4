/*
 * Checks ReadMetaExpiry against a table of http-equiv and content pairs at a fixed time, so the
 * results do not depend on the clock.
 */
#include "engine/html/meta_expiry.h"

#include <gtest/gtest.h>

namespace {

constexpr int32_t kNow = 1766113200;  // Fri, 19 Dec 2025 03:00:00 GMT

TEST(MetaExpiryTest, RefreshAndExpires) {
  // Regression: "Expires: 0" as a meta tag gave a date before 1970, which as an unsigned expiry
  // never came.
  struct Case {
    const char* http_equiv;
    const char* content;
    int32_t kind;
    int32_t value;
  };
  // A refresh of 60 gives 60 - 30 = 30, while 10 and a missing number are raised to 30 and give 0.
  // The eleven nines are held at 2147483647 while the digits are read, before 30 is taken off. A
  // date equal to now already counts as expired, since only a later one is kept.
  const Case cases[] = {
      {"Refresh", "60; URL=next.html", CMetaExpiry::kExpiresIn, 30},
      {"REFRESH", "10", CMetaExpiry::kExpiresIn, 0},
      {"refresh", "url=x.html", CMetaExpiry::kExpiresIn, 0},
      {"x-refresh-y", "99999999999", CMetaExpiry::kExpiresIn, 2147483647 - 30},
      {"Expires", "Sat, 20 Dec 2025 03:00:00 GMT", CMetaExpiry::kExpiresAt, kNow + 86400},
      {"expires", "Fri, 19 Dec 2025 03:00:00 GMT", CMetaExpiry::kExpiresAt, 1},  // at now
      {"Expires", "Thu, 01 Jan 1998 00:00:00 GMT", CMetaExpiry::kExpiresAt, 1},
      {"Expires", "0", CMetaExpiry::kExpiresAt, 1},
      {"Expires", "-1", CMetaExpiry::kExpiresAt, 1},
      {"Expires", "", CMetaExpiry::kExpiresAt, 1},
      {"Expires", "soon", CMetaExpiry::kExpiresAt, 1},
      {"Content-Type", "text/html", CMetaExpiry::kNone, 0},
      {nullptr, nullptr, CMetaExpiry::kNone, 0},
  };
  for (const Case& c : cases) {
    const CMetaExpiry expiry = ReadMetaExpiry(c.http_equiv, c.content, kNow);
    // Stands in for the null name in failure messages, as a null char pointer must not be
    // streamed.
    const char* name = c.http_equiv != nullptr ? c.http_equiv : "(null)";
    EXPECT_EQ(c.kind, expiry.kind) << name << ": " << (c.content ? c.content : "");
    EXPECT_EQ(c.value, expiry.value) << name << ": " << (c.content ? c.content : "");
  }
}

}  // namespace
