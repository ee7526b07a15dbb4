#include "foundation/http_date.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/tick_count.h"
#include "platform/time_convert.h"

namespace {

constexpr int32_t kNov6_1994 = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT

// Zones given as POSIX rules, so the test needs no zone files: New York and
// Berlin with their summer time, and a zone east of GMT without one.
const char* const kZones[] = {"UTC0", "EST5EDT,M3.2.0,M11.1.0", "CET-1CEST,M3.5.0,M10.5.0/3", "<+0530>-5:30"};

class ZoneScope {
 public:
  explicit ZoneScope(const char* tz) { platform::SetTimeZoneForTesting(tz); }
  ~ZoneScope() { platform::SetTimeZoneForTesting(nullptr); }
};

std::string Format(int64_t time, int local = 0) {
  char buffer[kHTTPDateSize];
  std::memset(buffer, '#', sizeof(buffer));
  FormatHTTPDate(buffer, time, local);
  EXPECT_NE(nullptr, std::memchr(buffer, '\0', sizeof(buffer)));
  return buffer;
}

TEST(HttpDateTest, ParsesTheHttpFormsAndTheirReorderings) {
  const std::string long_text(10000, 'x');
  struct Case {
    const char* text;
    int32_t time;
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", kNov6_1994},   // RFC 1123
      {"Sunday, 06-Nov-94 08:49:37 GMT", kNov6_1994},  // RFC 850
      {"Sun Nov  6 08:49:37 1994", kNov6_1994},        // asctime
      {"1994 Nov 06 08:49:37", kNov6_1994},
      {"Saturday, 01-Jan-05 00:00:00 GMT", 1104537600},  // RFC 850 after 1999
      {"Fri, 31-Dec-99 23:59:59 GMT", 946684799},
      {"Sat, 06 Nov 99", 941846400},   // 60-99 is always a year
      {"Sun, 06 Nov 1994 08:49:37 GMT 75", 184495777},  // a later value replaces: 1975
      {"08:49:37", -86400 + 8 * 3600 + 49 * 60 + 37},  // day 0 of January 1970
      {"GMT", -86400},
      {"", 0},
      {nullptr, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.time, ParseHTTPDate(c.text)) << (c.text ? c.text : "(null)");
}

TEST(HttpDateTest, ServerNumbersSaturateAndDatesClampTo32Bits) {
  struct Case {
    const char* text;
    int32_t time;
  } cases[] = {
      {"Sun, 06 Nov 99999999999999999999999 08:49:37 GMT", INT32_MAX},
      {"Sun, 99999999999999999999 Nov 1994", 783561600},  // a huge "day" is a year, replaced
      {"Tue, 19 Jan 2038 03:14:07 GMT", INT32_MAX},
      {"Tue, 19 Jan 2038 03:14:08 GMT", INT32_MAX},
      {"Fri, 01 Jan 2100 00:00:00 GMT", INT32_MAX},
      {"Fri, 13 Dec 1901 20:45:52 GMT", INT32_MIN},
      {"Fri, 13 Dec 1901 20:45:51 GMT", INT32_MIN},
      {"Mon, 01 Jan 0100 00:00:00 GMT", INT32_MIN},
  };
  for (const Case& c : cases) EXPECT_EQ(c.time, ParseHTTPDate(c.text)) << c.text;
  const std::string garbage(100000, '9');
  EXPECT_EQ(INT32_MAX, ParseHTTPDate(garbage.c_str()));
  const std::string words(100000, 'x');
  EXPECT_EQ(-86400, ParseHTTPDate(words.c_str()));
}

TEST(HttpDateTest, MonthAndWeekdayNames) {
  const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(i, MonthIndex(months[i])) << months[i];
  const char* days[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(i, WeekdayIndex(days[i])) << days[i];
  for (const char* word : {"GMT", "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "jan", "", "Nox", "De"})
    EXPECT_EQ(-1, MonthIndex(word)) << word;
  EXPECT_EQ(5, MonthIndex("J"));  // "J" not followed by "a" or "ul": June
  EXPECT_EQ(-1, WeekdayIndex("x"));
  EXPECT_EQ(-1, MonthIndex(nullptr));
}

// A date parsed from a header, formatted back and compared with now must be
// right in every zone and in summer time (it used to be an hour off there).
TEST(HttpDateTest, OneScaleInEveryTimeZone) {
  for (const char* zone : kZones) {
    ZoneScope scope(zone);
    EXPECT_EQ(kNov6_1994, ParseHTTPDate("Sun, 06 Nov 1994 08:49:37 GMT")) << zone;
    EXPECT_EQ(1751803200, ParseHTTPDate("Sun, 06 Jul 2025 12:00:00 GMT")) << zone;  // summer
    EXPECT_EQ(1774747800, ParseHTTPDate("Sun, 29 Mar 2026 01:30:00 GMT")) << zone;  // EU change day
    EXPECT_EQ("Sun, 06 Jul 2025 12:00:00 GMT", Format(1751803200)) << zone;
    EXPECT_EQ(1751803200, AdjustTimeZone(1751803200));

    platform::SetWallClockForTesting(1751803200);
    platform::SetTickCountForTesting(0x40000000u + static_cast<uint32_t>(std::strlen(zone)) * 0x01000000u);
    const int32_t now = GmtNow();
    EXPECT_EQ(1751803200, now) << zone;
    EXPECT_EQ(now, ParseHTTPDate(Format(AdjustTimeZone(now)).c_str())) << zone;
  }
}

TEST(HttpDateTest, LocalFormatShowsTheWallClockWithoutZone) {
  struct Case {
    const char* zone;
    const char* text;
  } cases[] = {
      {"UTC0", "Sun, 06 Jul 2025 12:00:00"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", "Sun, 06 Jul 2025 14:00:00"},
      {"EST5EDT,M3.2.0,M11.1.0", "Sun, 06 Jul 2025 08:00:00"},
      {"<+0530>-5:30", "Sun, 06 Jul 2025 17:30:00"},
  };
  for (const Case& c : cases) {
    ZoneScope scope(c.zone);
    EXPECT_EQ(c.text, Format(1751803200, 1)) << c.zone;
  }
}

TEST(HttpDateTest, FormatsEveryValueWithinItsBuffer) {
  EXPECT_EQ("Sun, 06 Nov 1994 08:49:37 GMT", Format(kNov6_1994));
  EXPECT_EQ("Thu, 01 Jan 1970 00:00:00 GMT", Format(0));
  EXPECT_EQ("Tue, 19 Jan 2038 03:14:07 GMT", Format(INT32_MAX));
  EXPECT_EQ("Fri, 13 Dec 1901 20:45:52 GMT", Format(INT32_MIN));
  const std::string unknown = Format(INT64_MAX);
  EXPECT_EQ(0u, unknown.find("Unknown time ")) << unknown;
  EXPECT_LT(unknown.size(), kHTTPDateSize);
}

// The cache compared the tick count with its deadline without regard to the
// wrap, so an idle spell across the wrap froze the time for 49.7 days.
TEST(HttpDateTest, GmtNowCacheSurvivesTheTickWrap) {
  const uint32_t start = 0xFFFFFC00u;  // 1024 ms before the wrap
  platform::SetWallClockForTesting(1000000000);
  platform::SetTickCountForTesting(start);
  EXPECT_EQ(1000000000, GmtNow());

  platform::SetWallClockForTesting(1000000007);
  platform::SetTickCountForTesting(start + 100);
  EXPECT_EQ(1000000000, GmtNow()) << "within 500 ms the cached value stays, seconds or not";

  platform::SetTickCountForTesting(0x100u);  // 1280 ms later, after the wrap
  EXPECT_EQ(1000000007, GmtNow());

  platform::SetWallClockForTesting(1000000009);
  platform::SetTickCountForTesting(0xFFFFFF00u);  // deadline itself wraps
  EXPECT_EQ(1000000009, GmtNow());
  platform::SetWallClockForTesting(1000000010);
  platform::SetTickCountForTesting(0x0000010Cu);  // 524 ms later
  EXPECT_EQ(1000000010, GmtNow());
}

TEST(HttpDateTest, GmtNowIsSafeFromManyThreads) {
  platform::SetWallClockForTesting(1500000000);
  platform::SetTickCountForTesting(0x20000000u);  // far from the ticks used before
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 20000; ++i) {
        const int32_t now = GmtNow();
        ASSERT_GE(now, 1500000000);
        ASSERT_LT(now, 1500000000 + 600);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
}

TEST(HttpDateTest, SumsSaturateInsteadOfWrapping) {
  struct Case {
    int32_t date;
    int64_t delta;
    int32_t sum;
  } cases[] = {
      {1000, 500, 1500},
      {INT32_MAX - 10, 3600, INT32_MAX},
      {INT32_MIN + 10, -3600, INT32_MIN},
      {2000000000, int64_t{INT32_MAX} - INT32_MIN, INT32_MAX},  // now + (Expires - Date)
      {0, INT64_MAX, INT32_MAX},
      {0, INT64_MIN, INT32_MIN},
  };
  for (const Case& c : cases) EXPECT_EQ(c.sum, DateAddSaturated(c.date, c.delta)) << c.date << " + " << c.delta;
  EXPECT_EQ(INT32_MAX, ClampDate(int64_t{1} << 40));
  EXPECT_EQ(-5, ClampDate(-5));
}

}  // namespace
