/*
 * Drives the statistics page without waiting for real time: Run moves a fake clock by 100 ms and
 * calls the tick handler directly. ScopedStatistics publishes a counter object through
 * gStatistics, which the page reads on each tick, and the tests then look at the labels, bars and
 * the pie's fill count. The pie control is also tested alone, by its computed points and by its
 * pixels. The program's tick counter runs on from test to test, so tests align to it or compare
 * differences instead of expecting fixed values.
 */
#include "app/ui/performance_property_page.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <memory>

#include "app/ui/pie_ctrl.h"
#include "app/ui/qt_test_util.h"
#include "app/ui/rate_bar.h"
#include "engine/stats/statistics.h"
#include "platform/test_folders.h"

namespace {

// Carries on from one test to the next and is moved forward by Run alone, so no meter sees time go
// backwards.
uint32_t g_now = 1000;
uint32_t FakeClock() { return g_now; }

// Publishes a statistics object of its own for one test, as the engine's
// start does, and puts the previous one back.
class ScopedStatistics {
 public:
  // The folder is declared before the statistics object, so it exists when its path is passed on
  // and is removed after that object is gone.
  ScopedStatistics() : m_statistics(std::make_unique<CStatistics>(m_folder.path())) {
    m_previous = gStatistics.exchange(m_statistics.get());
  }
  // The body runs before the members are destroyed, so gStatistics no longer points at this object
  // when it is freed.
  ~ScopedStatistics() { gStatistics.store(m_previous); }
  CStatistics* operator->() const { return m_statistics.get(); }
  CStatistics* get() const { return m_statistics.get(); }

 private:
  platform::ScopedTempFolder m_folder;
  std::unique_ptr<CStatistics> m_statistics;
  CStatistics* m_previous = nullptr;
};

// The page is declared last and therefore destroyed first, while the context and the help counter
// it uses still exist.
class CPerformancePropertyPageTest : public testing::Test {
 protected:
  void SetUp() override {
    // Must come first, since a widget cannot be made without a QApplication.
    EnsureQApplicationForTesting();
    m_context.show_help = [this] { ++m_helps; };
    m_page = std::make_unique<CPerformancePropertyPage>(m_context, nullptr, &FakeClock);
    m_page->resize(460, 330);
  }
  // `ticks` timer ticks, 100 ms apart, the cache sending `cache_bytes` each.
  void Run(int ticks, uint32_t cache_bytes = 0) {
    for (int i = 0; i < ticks; ++i) {
      // The clock moves before the tick, so each tick finds 100 ms passed since the one before.
      g_now += 100;
      if (CStatistics* statistics = gStatistics.load()) statistics->m_cacheBytes += cache_bytes;
      m_page->OnTimerTick();
    }
  }
  // Ticks until the next tick is a multiple of 8 (the pie's turn).
  void AlignTicks() {
    while (CPerformancePropertyPage::ProgramTicks() % 8 != 7) Run(1);
  }

  CPageContext m_context;
  int m_helps = 0;
  std::unique_ptr<CPerformancePropertyPage> m_page;
};

TEST_F(CPerformancePropertyPageTest, SharesAndPie) {
  struct Case {
    uint32_t cache, verified, network;
    int cache_share, verified_share, network_share;
    std::vector<QColor> slices;
    bool no_data;
  };
  const QColor green(0, 128, 0), yellow(255, 255, 0), red(255, 0, 0), grey(128, 128, 128);
  const Case cases[] = {
      {1, 1, 1, 33, 33, 34, {green, yellow, red}, false},
      {0, 5, 0, 0, 100, 0, {yellow}, false},
      {0, 0, 0, 0, 0, 0, {grey}, true},
      // Near 2^32 each: the products and the sum need 64 bits.
      {4000000000u, 4000000000u, 4000000000u, 33, 33, 34, {green, yellow, red}, false},
      {4294967295u, 0, 1, 99, 0, 1, {green, red}, false},
      {2, 1, 1, 50, 25, 25, {green, yellow, red}, false},
  };
  m_page->InitialiseOnce();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cache << "," << c.verified << "," << c.network);
    m_page->UpdatePie(c.cache, c.verified, c.network);
    const auto& slices = m_page->Pie()->Slices();
    ASSERT_EQ(c.slices.size(), slices.size());
    for (size_t i = 0; i < slices.size(); ++i) EXPECT_EQ(c.slices[i], slices[i].colour) << i;
    EXPECT_EQ(c.no_data ? QStringLiteral("No data available!  Vorn the Web to\nproduce valid data for the pie chart!")
                        : QString(),
              m_page->PieText()->text());
    EXPECT_EQ(QStringLiteral("= Pages viewed from cache (%1%)").arg(c.cache_share), m_page->Legend(0)->text());
    EXPECT_EQ(QStringLiteral("= Pages verified with network (%1%)").arg(c.verified_share),
              m_page->Legend(1)->text());
    EXPECT_EQ(QStringLiteral("= Pages viewed from network (%1%)").arg(c.network_share),
              m_page->Legend(2)->text());
    // The last slice must end on the full circle, even though the shares are rounded to whole
    // percentages.
    EXPECT_DOUBLE_EQ(2 * CPieCtrl::kPi, slices.back().endAngle);
  }
}

TEST_F(CPerformancePropertyPageTest, RecalculateGivesExactPoints) {
  CPieCtrl pie;
  pie.resize(200, 130);
  // Of the height of 130, a tenth (13) is the depth of the side and the remaining 117 hold the top
  // ellipse.
  EXPECT_EQ(QRect(0, 0, 200, 117), pie.TopEllipse());
  EXPECT_EQ(13, pie.Depth());
  for (int value : {33, 33, 34}) pie.AddSlice(value, Qt::black);
  pie.Recalculate();
  // Each slice starts where the one before it ended, and the last returns to the first point, so
  // no gap is left between them.
  const QPoint starts[] = {{0, 58}, {148, 109}, {154, 9}};
  const QPoint ends[] = {{148, 109}, {154, 9}, {0, 58}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(starts[i], pie.Slices()[i].start) << i;
    EXPECT_EQ(ends[i], pie.Slices()[i].end) << i;
  }
  struct Case {
    double angle;
    QPoint point;
  };
  // Angle 0 lies at the left end and growing angles pass the bottom first, then the right end and
  // the top.
  const Case cases[] = {{0, {0, 58}},
                        {CPieCtrl::kPi / 2, {100, 116}},
                        {CPieCtrl::kPi, {200, 58}},
                        {3 * CPieCtrl::kPi / 2, {100, 0}}};
  for (const Case& c : cases) EXPECT_EQ(c.point, pie.PointAt(c.angle)) << c.angle;
}

TEST_F(CPerformancePropertyPageTest, PiePixelsShowTopsAndHalfBrightSides) {
  CPieCtrl pie;
  pie.resize(200, 130);
  const QColor green(0, 128, 0), yellow(255, 255, 0), red(255, 0, 0);
  pie.AddSlice(33, green);
  pie.AddSlice(33, yellow);
  pie.AddSlice(34, red);
  pie.Recalculate();
  const QImage image = pie.grab().toImage();
  // The slices meet at about 2.07 and 4.15 radians (33% and 66% of the circle), so these angles
  // lie well clear of the borders.
  const double half_way[] = {1.0, 3.1, 5.2};  // an angle inside each slice
  const QColor colours[] = {green, yellow, red};
  for (int i = 0; i < 3; ++i) {
    // Goes half the radius out from the centre (100, 58): 50 of 100 across and 29 of 58 down. The
    // cosine is subtracted because angle 0 points left.
    const QPoint inside(100 - static_cast<int>(std::cos(half_way[i]) * 50),
                        58 + static_cast<int>(std::sin(half_way[i]) * 29));
    EXPECT_EQ(colours[i], image.pixelColor(inside)) << i;
  }
  // The bottom of the band is green's side, the right end yellow's; red lies
  // on the upper half and has no side.
  EXPECT_EQ(QColor(0, 64, 0), image.pixelColor(100, 117 + 6));
  // A side has half the brightness of its top, so 255 becomes 128 here and green's 128 becomes 64
  // above.
  EXPECT_EQ(QColor(128, 128, 0), image.pixelColor(185, 96));
  // The corner lies outside the ellipse and must keep the window colour.
  EXPECT_EQ(pie.palette().color(QPalette::Window), image.pixelColor(1, 1));
  SaveWidgetPictureForTesting(&pie, "statistics_pie");
}

TEST_F(CPerformancePropertyPageTest, UnchangedCountsDoNotRedrawThePie) {
  ScopedStatistics statistics;
  m_page->InitialiseOnce();
  m_page->SetActive(true);
  // Taken after initialisation, which fills the pie once whatever the counts are.
  const int drawn = m_page->PieUpdatesForTesting();
  // Eighty ticks hold ten turns of the pie, and all of them must find the counts unchanged.
  Run(80);
  EXPECT_EQ(drawn, m_page->PieUpdatesForTesting());
  statistics->CountFromCache();
  // Aligning stops just before a multiple of 8 without passing one, so the single tick after it is
  // the first to see the new count.
  AlignTicks();
  Run(1);
  EXPECT_EQ(drawn + 1, m_page->PieUpdatesForTesting());
  EXPECT_EQ(QStringLiteral("= Pages viewed from cache (100%)"), m_page->Legend(0)->text());
  // Two more turns show that the new counts were remembered after the redraw.
  Run(16);
  EXPECT_EQ(drawn + 1, m_page->PieUpdatesForTesting());
}

TEST_F(CPerformancePropertyPageTest, BarAboveTheScaleIsFullAndShowsTheTrueHighest) {
  ScopedStatistics statistics;
  // Set before initialisation, so the first fill already shows 60, 25 and 15 percent.
  statistics->m_fromCache = 60;
  statistics->m_verified = 25;
  statistics->m_fromNetwork = 15;
  m_page->show();
  m_page->InitialiseOnce();
  m_page->SetActive(true);
  Run(30, 100000);  // 1 MB/s: 8000 Kb/s
  const int highest = m_page->HighestCache()->text().toInt();
  EXPECT_GT(highest, 140);
  // The bar keeps the true rate; only its filled width stops at the end of the scale.
  EXPECT_EQ(static_cast<uint64_t>(highest), m_page->CacheBar()->Rate());
  EXPECT_EQ(m_page->CacheBar()->contentsRect().width(), m_page->CacheBar()->FilledWidth());
  EXPECT_EQ(QStringLiteral("0"), m_page->HighestNetwork()->text());
  SaveWidgetPictureForTesting(m_page.get(), "statistics_mid_scale");
}

TEST_F(CPerformancePropertyPageTest, NoSpikeAfterAPageSwitchOrANewStatistics) {
  auto statistics = std::make_unique<ScopedStatistics>();
  (*statistics)->m_cacheBytes = 1000000000u;
  m_page->InitialiseOnce();
  m_page->SetActive(true);
  Run(5);
  m_page->SetActive(false);
  (*statistics)->m_cacheBytes += 50000000u;  // served while another page was current
  // Becoming current again makes the present total the new base, so the 50000000 bytes must not
  // appear as a rate.
  m_page->SetActive(true);
  Run(5);
  EXPECT_EQ(QStringLiteral("0"), m_page->HighestCache()->text());
  // Regression: a restart's new object at the old one's address was taken
  // for the old one, and its total from 0 counted as about 4 GB.
  statistics.reset();
  // No tick runs between the removal of the old object and this one, so the page never sees a null
  // pointer and only the differing serial can reveal the change. The old scope has to end first,
  // or its destructor would replace the object published here.
  ScopedStatistics restarted;
  Run(5);
  EXPECT_EQ(QStringLiteral("0"), m_page->HighestCache()->text());
  Run(5, 1000);  // 10 KB/s: 80 Kb/s at most
  // 1000 bytes every 100 ms are 10000 bytes per second, times 8 / 1000 = 80 Kb/s. A window not yet
  // filled may give less, so only the upper limit and a value above zero are checked.
  EXPECT_LE(m_page->HighestCache()->text().toInt(), 80);
  EXPECT_GT(m_page->HighestCache()->text().toInt(), 0);
}

TEST_F(CPerformancePropertyPageTest, TimerRunsOnlyWhileCurrentAndVisible) {
  struct Step {
    const char* what;
    std::function<void(CPerformancePropertyPage&)> act;
    bool running;
  };
  // The steps build on each other: the last one shows the sheet while the page is still not
  // current, so visibility alone must not start the timer.
  const Step steps[] = {
      {"init", [](CPerformancePropertyPage& p) { p.InitialiseOnce(); }, false},
      {"current", [](CPerformancePropertyPage& p) { p.SetActive(true); }, true},
      {"sheet hidden", [](CPerformancePropertyPage& p) { p.SetSheetVisible(false); }, false},
      {"sheet shown", [](CPerformancePropertyPage& p) { p.SetSheetVisible(true); }, true},
      {"other page", [](CPerformancePropertyPage& p) { p.SetActive(false); }, false},
      {"shown, not current", [](CPerformancePropertyPage& p) { p.SetSheetVisible(true); }, false},
  };
  for (const Step& step : steps) {
    step.act(*m_page);
    EXPECT_EQ(step.running, m_page->IsTimerRunning()) << step.what;
  }
}

TEST_F(CPerformancePropertyPageTest, WithoutStatisticsTicksCountAndTheScaleIsPlaced) {
  // Needs every earlier scope to have put the null pointer back.
  ASSERT_EQ(nullptr, gStatistics.load());
  m_page->show();
  m_page->InitialiseOnce();
  // The page is never made current here, so its own timer stays off and the counter moves by
  // exactly the three ticks of Run.
  const uint64_t before = CPerformancePropertyPage::ProgramTicks();
  Run(3);
  EXPECT_EQ(before + 3, CPerformancePropertyPage::ProgramTicks());
  EXPECT_EQ(QStringLiteral("= Pages viewed from network (0%)"), m_page->Legend(2)->text());
  const QRect bar = m_page->CacheBar()->geometry();
  const auto xs = m_page->TickXs();
  EXPECT_EQ(bar.left(), xs[0]);
  EXPECT_EQ(bar.left() + 2 * bar.width() / 5, xs[2]);
  EXPECT_EQ(bar.top() - 8, m_page->TickTop());
  EXPECT_EQ(bar.top() - 2, m_page->TickBottom());
  SaveWidgetPictureForTesting(m_page.get(), "statistics_no_data");
}

TEST_F(CPerformancePropertyPageTest, Keyboard) {
  m_page->show();
  // Initialisation also shows the Info button, which is hidden until then and could not take the
  // focus.
  m_page->InitialiseOnce();
  m_page->activateWindow();
  // Keys go to the focus widget, and there is none until the window is active.
  ASSERT_TRUE(QTest::qWaitForWindowActive(m_page.get()));
  struct Case {
    std::vector<int> keys;
    QWidget* reached;
    int helps;
  };
  const Case cases[] = {
      {{Qt::Key_Tab}, m_page->InfoButton(), 0},
      {{Qt::Key_Tab, Qt::Key_Space}, m_page->InfoButton(), 1},
  };
  for (const Case& c : cases) {
    m_helps = 0;
    // Each case starts again from the page itself, so one Tab reaches the button both times.
    m_page->setFocus();
    // The focus widget is looked up for each key, so Space goes to the button that Tab has just
    // reached.
    for (int key : c.keys) QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(key));
    EXPECT_EQ(c.reached, QApplication::focusWidget());
    EXPECT_EQ(c.helps, m_helps);
  }
}

}  // namespace
