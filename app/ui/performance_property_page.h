// CPerformancePropertyPage is the sheet's Statistics tab: a pie of where the
// pages the user viewed came from (from the cache, verified with the
// network, from the network: gStatistics' three persistent counts) and two
// throughput bars, cache and network, on a 0..140 Kb/s scale with the
// highest value seen beside each.
//
// A 100 ms timer runs while the page is current and the sheet visible: it
// feeds two 3000 ms rate meters with the running byte totals, redraws the pie
// every 8th tick when a count changed, and redraws a bar when its rate did.
// Each start (page shown, sheet shown) and each new gStatistics object (an
// engine restart) restarts the meters at the current totals, so time spent
// elsewhere and a total that started again from 0 count nothing (objects are
// told apart by their serial: a new one may reuse the old one's address). Shares and
// rates are computed in 64 bits: the counts persist across runs and a cache
// on loopback moves more than 536 MB/s.
//
// gStatistics is made and deleted by the engine's start and stop on this
// thread, so a tick never reads a freed object.
// Owned by the sheet; user-interface thread only.
#ifndef VT_APP_UI_PERFORMANCE_PROPERTY_PAGE_H_
#define VT_APP_UI_PERFORMANCE_PROPERTY_PAGE_H_

#include <QString>
#include <QTimer>
#include <array>
#include <cstdint>

#include "app/ui/property_page.h"
#include "engine/stats/rate_meter.h"

class CPieCtrl;
class CRateBar;
class CStatistics;
class QLabel;
class QPushButton;

class CPerformancePropertyPage final : public CPropertyPage {
 public:
  static constexpr int kTimerMs = 100;
  static constexpr uint32_t kMeterWindowMs = 3000;
  static constexpr uint32_t kMeterBucketMs = 100;
  static constexpr uint64_t kPieEveryTicks = 8;

  struct Shares {
    int cache = 0;
    int verified = 0;
    int network = 0;
    bool noData = true;
  };

  // `clock` drives the meters (null: the system tick count).
  explicit CPerformancePropertyPage(const CPageContext& context, QWidget* parent = nullptr,
                                    CRateMeter::Clock clock = nullptr);

  void OnInitDialog() override;
  void OnRunningChanged(bool running) override;

  // Whole percentages by integer division; the network share takes the rest.
  static Shares ComputeShares(uint64_t cache, uint64_t verified, uint64_t network);
  // The pie, the text under it and the three legends from the counts.
  void UpdatePie(uint32_t cache, uint32_t verified, uint32_t network);
  // One tick of the timer.
  void OnTimerTick();

  bool IsTimerRunning() const { return m_timer.isActive(); }
  // The ticks counted since the program started (also without gStatistics).
  static uint64_t ProgramTicks() { return s_ticks; }

  CPieCtrl* Pie() const { return m_pie; }
  QLabel* PieText() const { return m_pieText; }
  QLabel* Legend(int index) const { return m_legends[index]; }
  CRateBar* CacheBar() const { return m_cacheBar; }
  CRateBar* NetworkBar() const { return m_networkBar; }
  QLabel* HighestCache() const { return m_highestCache; }
  QLabel* HighestNetwork() const { return m_highestNetwork; }
  QPushButton* InfoButton() const { return m_info; }
  // How often the pie was filled (tests check that unchanged counts do not).
  int PieUpdatesForTesting() const { return m_pieUpdates; }
  // The scale's tick x positions and their y range, in page coordinates.
  std::array<int, 6> TickXs() const;
  int TickTop() const;
  int TickBottom() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void StartTimer();
  void StopTimer();
  // Both meters take the totals of `statistics` without counting them.
  void RestartMeters(CStatistics* statistics);
  // One bar's rate step: remembers and draws a changed rate, raises the
  // highest value and its label.
  void UpdateBar(CRateMeter& meter, CRateBar* bar, QLabel* highest_label, uint64_t* last,
                 uint64_t* highest);
  void PlaceScaleLabels();

  QPushButton* m_info = nullptr;
  CPieCtrl* m_pie = nullptr;
  QLabel* m_pieText = nullptr;
  std::array<QLabel*, 3> m_legends{};
  CRateBar* m_cacheBar = nullptr;
  CRateBar* m_networkBar = nullptr;
  QLabel* m_highestCache = nullptr;
  QLabel* m_highestNetwork = nullptr;
  std::array<QLabel*, 6> m_scaleLabels{};

  CRateMeter m_cacheMeter;
  CRateMeter m_networkMeter;
  uint64_t m_highestNetworkRate = 0;
  uint64_t m_highestCacheRate = 0;
  uint64_t m_lastNetworkRate = 0;
  uint64_t m_lastCacheRate = 0;
  std::array<uint32_t, 3> m_lastCounts{};
  uint64_t m_lastSerial = 0;  // of the statistics the meters follow; 0 none
  int m_pieUpdates = 0;
  QTimer m_timer;

  static uint64_t s_ticks;
};

#endif  // VT_APP_UI_PERFORMANCE_PROPERTY_PAGE_H_
