/*
 * Checks the conversions against known instants while changing the process's zone, locale and
 * clock offset. The zone and locale tests put back what they changed, since later tests share that
 * state.
 */
#include "platform/time_convert.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace {

TEST(TimeConvertTest, UtcFieldsIgnoreTheZoneAndNormalise) {
  // A POSIX rule needs no zone files. Its sign is reversed: CET-1 lies one hour east of UTC.
  platform::SetTimeZoneForTesting("CET-1CEST,M3.5.0,M10.5.0/3");
  std::tm fields{};
  fields.tm_year = 2025 - 1900;
  fields.tm_mon = 6;
  fields.tm_mday = 6;
  fields.tm_hour = 12;
  fields.tm_isdst = 1;  // ignored
  // 12:00 UTC on 6 July 2025, as tm_mon counts from 0. Applying the zone would give 7200 less.
  EXPECT_EQ(1751803200, platform::UtcFieldsToTime(fields));
  fields.tm_mday = 0;  // the last day of June
  fields.tm_hour = 0;
  std::tm back{};
  ASSERT_TRUE(platform::TimeToUtcFields(platform::UtcFieldsToTime(fields), &back));
  EXPECT_EQ(5, back.tm_mon);
  EXPECT_EQ(30, back.tm_mday);

  ASSERT_TRUE(platform::TimeToLocalFields(1751803200, &back));
  EXPECT_EQ(14, back.tm_hour) << "Berlin in summer is GMT+2";
  platform::SetTimeZoneForTesting("UTC0");
  ASSERT_TRUE(platform::TimeToLocalFields(1751803200, &back));
  EXPECT_EQ(12, back.tm_hour);
  platform::SetTimeZoneForTesting(nullptr);
}

TEST(TimeConvertTest, FormatsInTheCLocale) {
  std::tm fields{};
  ASSERT_TRUE(platform::TimeToUtcFields(784111777, &fields));
  // Whatever locale the process has switched to, names stay English (the
  // check bites where a German locale is installed).
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) std::setlocale(LC_ALL, "de_DE");
  char buffer[40];
  EXPECT_EQ(25u, platform::FormatTimeC(buffer, sizeof(buffer), "%a, %d %b %Y %H:%M:%S", fields));
  EXPECT_STREQ("Sun, 06 Nov 1994 08:49:37", buffer);
  // saved is a copy because setlocale may overwrite the string it returned earlier.
  std::setlocale(LC_ALL, saved.c_str());
  // The 16 characters cannot fit in 5 bytes, so the earlier text must be cleared.
  EXPECT_EQ(0u, platform::FormatTimeC(buffer, 5, "%a, %d %b %Y", fields));
  EXPECT_STREQ("", buffer);
}

TEST(TimeConvertTest, WallClockCanBeSetForTests) {
  platform::SetWallClockForTesting(5000);
  const int64_t now = platform::WallClockNow();
  EXPECT_GE(now, 5000);
  // The clock goes on counting, so a slow run gets a minute of slack.
  EXPECT_LT(now, 5000 + 60);
  platform::SetWallClockForTesting(0);
  EXPECT_LT(platform::WallClockNow(), 60);
}

}  // namespace
