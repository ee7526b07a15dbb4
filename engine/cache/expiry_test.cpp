/*
 * Checks GetExpiryTime against a table of dates, minimum lives and rules, and then without
 * preferences. One record and one preferences object serve the whole table, so each row clears the
 * rules and sets every input again before it asks.
 */
#include "engine/cache/expiry.h"

#include <gtest/gtest.h>

#include <memory>

#include "engine/cache/cache_test_util.h"
#include "engine/prefs/url_rule_list.h"

namespace {

class GetExpiryTimeTest : public ::testing::Test {
 protected:
  cache_test::CCacheEnvironment m_env;
  CURDatabaseContent m_record;
};

TEST_F(GetExpiryTimeTest, Table) {
  // Far enough below 2^32 that the small offsets in the rows cannot wrap in the table itself.
  constexpr uint32_t t = 1000000000;
  struct Case {
    const char* name;
    uint32_t min_life;
    uint32_t fetch_time;
    uint32_t last_modified;
    uint32_t explicit_expiry;
    const char* rule;  // a rule string matching the URL, or null
    uint32_t now;
    uint32_t expected;
  };
  // In the first row the page was 100000 s old when fetched; a tenth is 10000, more than 3600, so
  // it wins. In the second a tenth of 1000 is 100, so the minimum wins. The rule without a time
  // acts as time 0 and replaces even the explicit t + 99 by t. In the last row 4294967280 +
  // 1000000000 passes 32 bits and is clamped.
  const Case cases[] = {
      {"a tenth of the age when it is more than the minimum", 3600, t, t - 100000, 0, nullptr, t,
       t + 10000},
      {"the minimum when the tenth is less", 3600, t, t - 1000, 0, nullptr, t, t + 3600},
      {"no Last-Modified: the minimum", 3600, t, 0, 0, nullptr, t, t + 3600},
      {"a Last-Modified after the fetch counts as the fetch", 3600, t, t + 50000, 0, nullptr, t,
       t + 3600},
      {"an explicit expiry wins", 3600, t, t - 100000, t + 5, nullptr, t, t + 5},
      {"minimum 0 and no expiry: expired at once", 0, t, t - 100000, 0, nullptr, t, 0},
      {"minimum 0 with an expiry: the expiry", 0, t, t - 100000, t + 7, nullptr, t, t + 7},
      {"a fetch time in the future counts from now", 3600, t + 999, 0, 0, nullptr, t, t + 3600},
      {"a rule with time -1 never expires", 3600, t, 0, 0, "www.example time=-1", t, kNeverExpires},
      {"a rule without a time expires at the fetch", 3600, t, 0, t + 99, "www.example", t, t},
      {"a rule's time counts from the fetch", 0, t, 0, 0, "www.example time=60", t, t + 60},
      {"sums saturate instead of wrapping", 0xFFFFFFF0u, t, 0, 0, nullptr, t, kNeverExpires},
  };
  CPreferences& prefs = m_env.Preferences();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The URL is the same in every row, so a rule left from the row before would match again.
    prefs.RemoveAll();
    if (c.rule != nullptr) prefs.Parse(c.rule);
    prefs.m_minimumCacheLife = c.min_life;
    m_record.SetURL("http://www.example/page.html");
    m_record.SetFetchTime(c.fetch_time);
    m_record.SetLastModified(c.last_modified);
    m_record.SetExplicitExpiry(c.explicit_expiry);
    EXPECT_EQ(GetExpiryTime(m_record, &prefs, c.now), c.expected);
  }
}

TEST_F(GetExpiryTimeTest, WithoutPreferencesOnlyTheExplicitExpiryCounts) {
  m_record.SetFetchTime(5000);
  // The minimum counts as 0 here, so the unset expiry comes back as it is and the fetch time of
  // 5000 plays no part.
  EXPECT_EQ(GetExpiryTime(m_record, nullptr, 6000), 0u);
  m_record.SetExplicitExpiry(7000);
  EXPECT_EQ(GetExpiryTime(m_record, nullptr, 6000), 7000u);
}

}  // namespace
