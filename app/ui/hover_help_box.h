// CHoverHelpBox is a page's help text box: while it runs, it looks every
// 150 ms at what the pointer is over (the page's `help_at`, given a point
// in `area`'s coordinates) and shows that string resource, changing the
// text only when the help to show changes.
//
// Ownership: a child of its page (Qt parent); `area` is the page.
// Threads: the user-interface thread only.
#ifndef VT_APP_UI_HOVER_HELP_BOX_H_
#define VT_APP_UI_HOVER_HELP_BOX_H_

#include <QLabel>
#include <QPoint>
#include <QTimer>
#include <cstdint>
#include <functional>

class CHoverHelpBox final : public QLabel {
 public:
  static constexpr int kPeriodMs = 150;
  using HelpAt = std::function<uint32_t(const QPoint&)>;

  CHoverHelpBox(QWidget* area, HelpAt help_at);

  // The page's running state (current, its sheet shown).
  void SetRunning(bool running);
  bool IsRunning() const { return m_timer.isActive(); }
  // Shows help `id` at once (the page's opening text).
  void ShowHelp(uint32_t id);
  // One look at the pointer, as the timer does.
  void Tick();

 private:
  QWidget* m_area;
  HelpAt m_helpAt;
  QTimer m_timer;
  int64_t m_shown = -1;
};

#endif  // VT_APP_UI_HOVER_HELP_BOX_H_
