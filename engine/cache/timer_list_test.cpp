/*
 * Checks due order, tick wrap and removal in the timer list, then the periods and side effects of
 * the two timers built on it. The tests set the tick count by hand or call Fire directly instead
 * of waiting for time to pass. Work done by a timer shows up in a shared log or a counter, which
 * is compared after each step.
 */
#include "engine/cache/timer_list.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/cache/idle_compaction_timer.h"
#include "engine/cache/ravelquist_timer.h"
#include "engine/prefs/preferences.h"
#include "platform/test_folders.h"
#include "platform/tick_count.h"

namespace {

// Records its firings by name into a shared log.
class CNamedTimer final : public CTimer {
 public:
  CNamedTimer(std::string name, uint32_t period, std::vector<std::string>* log)
      : CTimer(period), m_name(std::move(name)), m_log(log) {}
  void Fire() override { m_log->push_back(m_name); }

 private:
  std::string m_name;
  // Borrowed, so the log has to outlive the timer.
  std::vector<std::string>* m_log;
};

class CTimerListTest : public ::testing::Test {
 protected:
  // The live count covers the whole process, so the list is emptied first and a timer left over
  // from elsewhere would fail the check too.
  void TearDown() override {
    m_list.DeleteAll();
    EXPECT_EQ(0, CTimer::LiveCountForTesting());
  }
  std::vector<std::string> m_log;
  CTimerList m_list;
};

TEST_F(CTimerListTest, EqualDueTicksFireInArrivalOrderOnePerCall) {
  // The tick is set again before each add, so the three share a due tick.
  auto add = [this](const char* name, uint32_t period) {
    platform::SetTickCountForTesting(1000);
    m_list.Add(new CNamedTimer(name, period, &m_log));
  };
  add("a", 5000);
  add("b", 5000);
  // Added third but due near 4000, so it goes ahead of the two timers due near 6000.
  add("early", 3000);
  add("c", 5000);
  EXPECT_EQ(nullptr, m_list.RunDue());
  // All four are overdue at 7000. Once fired they are due again near 10000 and 12000, so the fifth
  // call finds nothing.
  platform::SetTickCountForTesting(7000);
  for (int i = 0; i < 4; ++i) EXPECT_NE(nullptr, m_list.RunDue());
  EXPECT_EQ(nullptr, m_list.RunDue());  // one firing each, then due again later
  EXPECT_EQ((std::vector<std::string>{"early", "a", "b", "c"}), m_log);
}

TEST_F(CTimerListTest, DueAcrossTheTickWrap) {
  // Before the wrap a due tick past it (a small number) must read as later,
  // not as long overdue.
  platform::SetTickCountForTesting(0xFFFFF000u);
  // 0xFFFFF000 + 0x2000 wraps to 0x1000. The check below masks the low byte, so a due tick up to
  // 0xFF later still passes.
  auto* timer = new CNamedTimer("t", 0x2000, &m_log);
  m_list.Add(timer);
  EXPECT_EQ(0x00001000u, timer->DueTick() & 0xFFFFFF00u);
  EXPECT_EQ(nullptr, m_list.RunDue());
  platform::SetTickCountForTesting(0xFFFFFFF0u);
  EXPECT_EQ(nullptr, m_list.RunDue());
  // Past the wrap, yet still 0x800 short of the due tick.
  platform::SetTickCountForTesting(0x00000800u);
  EXPECT_EQ(nullptr, m_list.RunDue());
  // The next due tick counts from this pass, giving about 0x5000. Counted from the old due tick it
  // would be 0x3000, and the timer would fire again at once.
  platform::SetTickCountForTesting(0x00003000u);
  EXPECT_EQ(timer, m_list.RunDue());
  EXPECT_EQ(nullptr, m_list.RunDue());  // next due 0x2000 later
  EXPECT_EQ(1u, m_log.size());
}

TEST_F(CTimerListTest, DeletedTimerLeavesTheListAndNextDueFollows) {
  platform::SetTickCountForTesting(100);
  auto* first = new CNamedTimer("first", 10, &m_log);
  auto* second = new CNamedTimer("second", 500, &m_log);
  m_list.Add(first);
  m_list.Add(second);
  EXPECT_EQ(first->DueTick(), m_list.NextDueTick());
  // The head goes, so the next-due tick must move from about 110 to about 600.
  delete first;
  EXPECT_EQ(1, m_list.Count());
  EXPECT_EQ(second->DueTick(), m_list.NextDueTick());
  delete second;
  EXPECT_EQ(0u, m_list.NextDueTick());
  EXPECT_EQ(nullptr, m_list.RunDue());
}

TEST(ClampPeriodTest, PeriodsStayBelowTwoToThe31) {
  // The cases sit on both sides of the limit. 2^40 has 32 zero low bits, so narrowing it before
  // the comparison would give 0 instead of the maximum.
  struct Case {
    uint64_t ms;
    uint32_t period;
  } cases[] = {{0, 0}, {600000, 600000}, {0x7FFFFFFF, 0x7FFFFFFF}, {0x80000000u, 0x7FFFFFFF},
               {0xFFFFFFFFu, 0x7FFFFFFF}, {uint64_t{1} << 40, 0x7FFFFFFF}};
  for (const Case& c : cases) EXPECT_EQ(c.period, ClampPeriod(c.ms)) << c.ms;
}

class CRavelquistTimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_prefs = std::make_unique<CPreferences>(CPreferences::kKeyPath);
    gPreferences = m_prefs.get();
    // The primed state is static and outlives any timer, so it is reset before and after each test
    // to keep their order from mattering.
    CRavelquistTimer::ResetPrimedForTesting();
    s_scans = 0;
    // The lambda captures nothing, which is why the counter it raises is static.
    m_oldScan = CRavelquistTimer::SetScanFunction([] { ++s_scans; });
  }
  void TearDown() override {
    CRavelquistTimer::SetScanFunction(m_oldScan);
    CRavelquistTimer::ResetPrimedForTesting();
    gPreferences = nullptr;
  }
  platform::ScopedRegistryForTesting m_registry;
  std::unique_ptr<CPreferences> m_prefs;
  CRavelquistTimer::ScanFunction m_oldScan = nullptr;
  static inline int s_scans = 0;
};

TEST_F(CRavelquistTimerTest, FirstFiringWaits30sThenScansEachCacheLife) {
  m_prefs->m_minimumCacheLife = 3600;
  // Declared before the timers so that it is destroyed after them: a timer's destructor calls into
  // its list.
  CTimerList list;
  platform::SetTickCountForTesting(5000);
  auto timer = std::make_unique<CRavelquistTimer>();
  list.Add(timer.get());
  EXPECT_EQ(timer.get(), list.RunDue());  // period 0: due at the first pass
  EXPECT_EQ(CRavelquistTimer::kFirstPeriod, timer->Period());
  EXPECT_EQ(0, s_scans);
  EXPECT_EQ(nullptr, list.RunDue());
  // The 10 ms margin puts the tick beyond the due tick, which Add computed from the time of the
  // first pass.
  platform::SetTickCountForTesting(5000 + 30000 + 10);
  EXPECT_EQ(timer.get(), list.RunDue());
  EXPECT_EQ(1, s_scans);
  EXPECT_EQ(3600000u, timer->Period());

  // An engine restart keeps the armed state: the new timer scans at once.
  timer.reset();
  auto restarted = std::make_unique<CRavelquistTimer>();
  list.Add(restarted.get());
  EXPECT_EQ(restarted.get(), list.RunDue());
  EXPECT_EQ(2, s_scans);
}

TEST_F(CRavelquistTimerTest, OffLooksAgainEvery4s) {
  // No list is needed here, since Fire alone picks the period. Three firings in a row must neither
  // prime the timer nor scan.
  m_prefs->m_ravelquist = 0;
  CRavelquistTimer timer;
  for (int i = 0; i < 3; ++i) {
    timer.Fire();
    EXPECT_EQ(CRavelquistTimer::kIdlePeriod, timer.Period());
  }
  EXPECT_FALSE(CRavelquistTimer::IsPrimed());
  EXPECT_EQ(0, s_scans);
}

TEST(CRavelquistScanPeriodTest, CacheLifeInSecondsAtLeast20Minutes) {
  // 1200 s is exactly the 20-minute floor. 2147483 s is the last whole second that fits, as
  // 2147483000 is below 2147483647 and one second more is not.
  struct Case {
    uint32_t seconds;
    uint32_t period;
  } cases[] = {
      {0, 1200000},         {60, 1200000},
      {1200, 1200000},      {3600, 3600000},
      {2147483, 2147483000u},
      // Past 2^31 ms, and past 2^32 ms where a 32-bit product would wrap
      // back to a few seconds.
      {2147484, 0x7FFFFFFF}, {4294968, 0x7FFFFFFF},
      {0xFFFFFFFFu, 0x7FFFFFFF},
  };
  for (const Case& c : cases) EXPECT_EQ(c.period, CRavelquistTimer::ScanPeriod(c.seconds)) << c.seconds;
}

TEST(CIdleCompactionTimerTest, CompactsOnlyAfterAQuietPeriod) {
  uint32_t served = 7;
  int compactions = 0;
  // Both lambdas capture by reference, so the steps below can change the served count between
  // firings.
  CIdleCompactionTimer timer([&] { return served; }, [&] { ++compactions; });
  EXPECT_EQ(CIdleCompactionTimer::kPeriod, timer.Period());
  struct Step {
    uint32_t served_before;
    int compactions_after;
  } steps[] = {
      {9, 0},   // requests since the start: busy
      {9, 1},   // ten quiet minutes
      {9, 2},   // another ten
      {10, 2},  // a request in between
      {10, 3},
  };
  // An unchanged count adds one compaction and a changed one adds none, as when 9 becomes 10 and
  // the total stays 2. The last seen count must follow either way, or the next quiet period would
  // be judged against an old value.
  for (const Step& step : steps) {
    served = step.served_before;
    timer.Fire();
    EXPECT_EQ(step.compactions_after, compactions) << step.served_before;
    EXPECT_EQ(served, timer.LastSeenCount());
  }
}

}  // namespace
