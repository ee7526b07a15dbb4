/*
 * Builds the widgets of the tab and carries the counters behind gStatistics onto them. On each
 * timer tick the byte totals go into the two meters, whose rates UpdateBar converts and draws,
 * while the page counts go through ComputeShares to the pie and legends on every eighth tick. The
 * members holding the last counts and rates decide whether anything is redrawn, so they must
 * change together with what is shown. OnRunningChanged starts and stops the ticks, and each start
 * takes new base totals for the meters. The scale above the bars is drawn by hand from the cache
 * bar's geometry.
 */
#include "app/ui/performance_property_page.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>

#include "app/ui/pie_ctrl.h"
#include "app/ui/rate_bar.h"
#include "app/ui/resource_text.h"
#include "engine/stats/statistics.h"
#include "platform/string_table.h"

namespace {

constexpr uint32_t kNoDataString = 189;
constexpr uint32_t kLegendStrings[3] = {242, 243, 244};
const QColor kCacheColour(0, 128, 0);
const QColor kVerifiedColour(255, 255, 0);
const QColor kNetworkColour(255, 0, 0);
const QColor kNoDataColour(128, 128, 128);
// Six labels at steps of 28 give 0, 28, 56, 84, 112 and 140.
constexpr int kScaleStep = 28;
// Both offsets count pixels upwards from the top of the cache bar, so a tick is drawn from 8 to 2
// pixels above it.
constexpr int kTickTopOffset = 8;
constexpr int kTickBottomOffset = 2;

// A table format with one "%d" (the legends), then "%)".
QString LegendText(uint32_t id, int percent) {
  // The table text leaves the bracket open, so 33 gives "(33" and the appended "%)" closes it.
  // Without a table entry the bare number is used.
  const char* format = platform::FindString(id);
  char text[128];
  std::snprintf(text, sizeof(text), format != nullptr ? format : "%d", percent);
  return QString::fromUtf8(text) + QStringLiteral("%)");
}

QLabel* ColourSquare(const QColor& colour, QWidget* parent) {
  auto* square = new QLabel(parent);
  square->setFixedSize(12, 12);
  square->setFrameStyle(QFrame::Box | QFrame::Plain);
  // A label does not fill its background by default, so without this the palette colour would not
  // show.
  square->setAutoFillBackground(true);
  QPalette palette = square->palette();
  palette.setColor(QPalette::Window, colour);
  square->setPalette(palette);
  return square;
}

// Rate meters answer bytes per second in 32 bits; * 8 is taken in 64 bits.
uint64_t Kbps(uint32_t bytes_per_second) { return static_cast<uint64_t>(bytes_per_second) * 8 / 1000; }

}  // namespace

// Shared by all page objects and not reset here, so a new page may start anywhere in the cycle of
// eight ticks.
uint64_t CPerformancePropertyPage::s_ticks = 0;

CPerformancePropertyPage::CPerformancePropertyPage(const CPageContext& context, QWidget* parent,
                                                   CRateMeter::Clock clock)
    : CPropertyPage(context, parent),
      m_cacheMeter(kMeterWindowMs, kMeterBucketMs, clock),
      m_networkMeter(kMeterWindowMs, kMeterBucketMs, clock) {
  m_pie = new CPieCtrl(this);
  m_pie->setFixedSize(180, 120);
  m_pieText = new QLabel(this);
  m_pieText->setAlignment(Qt::AlignCenter);
  // Room for two lines is kept even while the text is empty, so the bars below do not move when it
  // comes or goes.
  m_pieText->setMinimumHeight(2 * fontMetrics().height());

  auto* legends = new QGridLayout;
  const QColor colours[3] = {kCacheColour, kVerifiedColour, kNetworkColour};
  for (int i = 0; i < 3; ++i) {
    m_legends[i] = new QLabel(this);
    legends->addWidget(ColourSquare(colours[i], this), i, 0);
    legends->addWidget(m_legends[i], i, 1);
  }
  legends->setColumnStretch(1, 1);
  legends->setVerticalSpacing(10);

  auto* top = new QHBoxLayout;
  top->addWidget(m_pie);
  top->addSpacing(12);
  top->addLayout(legends, 1);

  m_cacheBar = new CRateBar(kCacheColour, this);
  m_networkBar = new CRateBar(kNetworkColour, this);
  m_highestCache = new QLabel(QStringLiteral("0"), this);
  m_highestNetwork = new QLabel(QStringLiteral("0"), this);
  for (QLabel* label : {m_highestCache, m_highestNetwork}) {
    label->setMinimumWidth(fontMetrics().horizontalAdvance(QStringLiteral("000000")));
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  }
  // These labels are in no layout; PlaceScaleLabels sets their geometry on each resize.
  for (int i = 0; i < 6; ++i) {
    m_scaleLabels[i] = new QLabel(QString::number(i * kScaleStep), this);
    m_scaleLabels[i]->adjustSize();
  }
  auto* bars = new QGridLayout;
  // Row 0 keeps space above the bars for the hand-placed labels and the ticks under them.
  bars->setRowMinimumHeight(0, fontMetrics().height() + kTickTopOffset + 2);
  bars->addWidget(new QLabel(QStringLiteral("Kb/s"), this), 0, 0, Qt::AlignBottom);
  bars->addWidget(new QLabel(QStringLiteral("Cache:"), this), 1, 0);
  bars->addWidget(m_cacheBar, 1, 1);
  bars->addWidget(m_highestCache, 1, 2);
  bars->addWidget(new QLabel(QStringLiteral("Network:"), this), 2, 0);
  bars->addWidget(m_networkBar, 2, 1);
  bars->addWidget(m_highestNetwork, 2, 2);
  bars->setColumnStretch(1, 1);
  bars->setHorizontalSpacing(8);

  m_info = new QPushButton(QStringLiteral("Info..."), this);
  m_info->hide();
  connect(m_info, &QPushButton::clicked, this, [this] {
    // Calling an empty std::function throws, so a context without a help action makes the button
    // do nothing.
    if (Context().show_help) Context().show_help();
  });
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(m_info);

  auto* page = new QVBoxLayout(this);
  page->addLayout(top);
  page->addWidget(m_pieText);
  page->addSpacing(6);
  page->addLayout(bars);
  page->addStretch(1);
  page->addLayout(buttons);

  m_timer.setInterval(kTimerMs);
  connect(&m_timer, &QTimer::timeout, this, [this] { OnTimerTick(); });
}

// With a total above zero the three shares add up to exactly 100: counts 1, 1, 1 give 33 and 33,
// and network gets 100 - 33 - 33 = 34. A total of zero returns the defaults, which also avoids the
// division.
CPerformancePropertyPage::Shares CPerformancePropertyPage::ComputeShares(uint64_t cache,
                                                                         uint64_t verified,
                                                                         uint64_t network) {
  Shares shares;
  const uint64_t total = cache + verified + network;
  if (total == 0) return shares;
  shares.noData = false;
  shares.cache = static_cast<int>(cache * 100 / total);
  shares.verified = static_cast<int>(verified * 100 / total);
  shares.network = 100 - shares.cache - shares.verified;
  return shares;
}

// Empties the pie, adds the slices and only then recalculates it. Shares of zero add no slice, and
// without data one grey slice of 100 fills the circle while the legends show 0%.
void CPerformancePropertyPage::UpdatePie(uint32_t cache, uint32_t verified, uint32_t network) {
  ++m_pieUpdates;
  m_pie->Reset();
  const Shares shares = ComputeShares(cache, verified, network);
  if (shares.noData) {
    m_pieText->setText(ResourceText(kNoDataString));
    m_pie->AddSlice(100, kNoDataColour);
  } else {
    m_pieText->clear();
    if (shares.cache > 0) m_pie->AddSlice(shares.cache, kCacheColour);
    if (shares.verified > 0) m_pie->AddSlice(shares.verified, kVerifiedColour);
    if (shares.network > 0) m_pie->AddSlice(shares.network, kNetworkColour);
  }
  m_pie->Recalculate();
  const int percents[3] = {shares.cache, shares.verified, shares.network};
  for (int i = 0; i < 3; ++i) m_legends[i]->setText(LegendText(kLegendStrings[i], percents[i]));
}

void CPerformancePropertyPage::OnInitDialog() {
  m_info->show();
  SetModified(false);
  // Loaded once into a local, so the check and the reads use the same object. When it is null,
  // m_lastCounts keeps its earlier values.
  CStatistics* statistics = gStatistics.load();
  if (statistics != nullptr) {
    m_lastCounts = {statistics->m_fromCache.load(), statistics->m_verified.load(),
                    statistics->m_fromNetwork.load()};
  }
  // Drawn without comparing, because later ticks redraw the pie only when the counts differ from
  // m_lastCounts.
  UpdatePie(m_lastCounts[0], m_lastCounts[1], m_lastCounts[2]);
  m_cacheBar->SetRate(m_lastCacheRate);
  m_networkBar->SetRate(m_lastNetworkRate);
  m_highestCache->setText(QString::number(m_highestCacheRate));
  m_highestNetwork->setText(QString::number(m_highestNetworkRate));
}

// SetTotal makes the present totals the base for the next AddTotal. Serial 0 stands for no object,
// so the first object seen afterwards differs and restarts the meters.
void CPerformancePropertyPage::RestartMeters(CStatistics* statistics) {
  m_lastSerial = statistics != nullptr ? statistics->Serial() : 0;
  if (statistics == nullptr) return;
  m_cacheMeter.SetTotal(statistics->m_cacheBytes.load());
  m_networkMeter.SetTotal(CStatistics::GetBytesReceived());
}

void CPerformancePropertyPage::StartTimer() {
  if (!m_timer.isActive()) m_timer.start();
  // Also done when the timer is already active, so every start takes a new base.
  RestartMeters(gStatistics.load());
}

void CPerformancePropertyPage::StopTimer() { m_timer.stop(); }

void CPerformancePropertyPage::OnRunningChanged(bool running) {
  if (running) {
    StartTimer();
  } else {
    StopTimer();
  }
}

void CPerformancePropertyPage::OnTimerTick() {
  // Counted before the null check, so ticks without statistics advance the pie's turn too.
  ++s_ticks;
  CStatistics* statistics = gStatistics.load();
  if (statistics == nullptr) {
    m_lastSerial = 0;
    return;
  }
  // The serial must be compared before AddTotal: a new object's smaller total, added to the old
  // base, would look like a huge unsigned step.
  if (statistics->Serial() != m_lastSerial) {
    // A new statistics object starts its totals again: begin from them.
    RestartMeters(statistics);
  } else {
    m_networkMeter.AddTotal(CStatistics::GetBytesReceived());
    m_cacheMeter.AddTotal(statistics->m_cacheBytes.load());
  }
  // Eight ticks of 100 ms make the pie look at the counts about every 800 ms.
  if (s_ticks % kPieEveryTicks == 0) {
    const std::array<uint32_t, 3> counts = {statistics->m_fromCache.load(),
                                            statistics->m_verified.load(),
                                            statistics->m_fromNetwork.load()};
    if (counts != m_lastCounts) {
      UpdatePie(counts[0], counts[1], counts[2]);
      m_lastCounts = counts;
    }
  }
  UpdateBar(m_networkMeter, m_networkBar, m_highestNetwork, &m_lastNetworkRate, &m_highestNetworkRate);
  UpdateBar(m_cacheMeter, m_cacheBar, m_highestCache, &m_lastCacheRate, &m_highestCacheRate);
}

// Works in whole Kb/s after Kbps drops the fraction: 10000 bytes per second give 80, and 124 give
// 0. Returning early on an equal rate cannot miss a new highest value, since that rate was
// compared with it when it first appeared.
void CPerformancePropertyPage::UpdateBar(CRateMeter& meter, CRateBar* bar, QLabel* highest_label,
                                         uint64_t* last, uint64_t* highest) {
  const uint64_t rate = Kbps(meter.GetRate());
  if (rate == *last) return;
  *last = rate;
  if (rate > *highest) {
    *highest = rate;
    highest_label->setText(QString::number(rate));
  }
  bar->SetRate(rate);
}

std::array<int, 6> CPerformancePropertyPage::TickXs() const {
  const QRect bar = m_cacheBar->geometry();
  std::array<int, 6> xs{};
  // Multiplying before dividing spreads the remainder: a width of 203 gives offsets 0, 40, 81,
  // 121, 162 and 203, where dividing first would end at 200.
  for (int i = 0; i < 6; ++i) xs[i] = bar.left() + i * bar.width() / 5;
  return xs;
}

int CPerformancePropertyPage::TickTop() const { return m_cacheBar->geometry().top() - kTickTopOffset; }

int CPerformancePropertyPage::TickBottom() const {
  return m_cacheBar->geometry().top() - kTickBottomOffset;
}

void CPerformancePropertyPage::PlaceScaleLabels() {
  const std::array<int, 6> xs = TickXs();
  for (int i = 0; i < 6; ++i) {
    QLabel* label = m_scaleLabels[i];
    const int width = label->sizeHint().width();
    // Centres the label on its tick but keeps it inside the page. The inner max matters on a page
    // narrower than the label, because std::clamp requires that the upper bound is not below the
    // lower one.
    const int x = std::clamp(xs[i] - width / 2, 0, std::max(0, this->width() - width));
    label->setGeometry(x, TickTop() - 1 - label->sizeHint().height(), width, label->sizeHint().height());
  }
}

void CPerformancePropertyPage::resizeEvent(QResizeEvent* event) {
  CPropertyPage::resizeEvent(event);
  PlaceScaleLabels();
}

void CPerformancePropertyPage::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(palette().color(QPalette::WindowText));
  // The positions are read anew at each paint, so the ticks follow the bar wherever the layout
  // puts it.
  for (const int x : TickXs()) painter.drawLine(x, TickTop(), x, TickBottom());
}
