// CCompactWaitDlg is the small window shown while the shut-down stops the
// engine (which may put the cache database file in order, taking a while):
// its icon and "Please wait while Vorn Tallick optimizes the cache database
// file.", captioned "Brimwater Vorn Tallick". It is modeless and has no
// buttons; the desktop shows it with ShowNow before the blocking stop, then
// hides and deletes it.
//
// Ownership: the desktop owns the dialog. Threads: the user-interface
// thread only.
#ifndef VT_APP_UI_COMPACT_WAIT_DLG_H_
#define VT_APP_UI_COMPACT_WAIT_DLG_H_

#include <QDialog>
#include <QLabel>

class CCompactWaitDlg : public QDialog {
 public:
  static constexpr char kCaption[] = "Brimwater Vorn Tallick";

  explicit CCompactWaitDlg(QWidget* parent = nullptr);

  // Shows and paints the dialog before returning (see paint_now.h), for a
  // caller about to block the event loop.
  void ShowNow();

  int PaintCountForTesting() const { return m_paints; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  // Escape and the window's close button do nothing: the stop is not
  // something the user can cancel.
  void reject() override {}

 private:
  QLabel m_icon;
  QLabel m_text;
  int m_paints = 0;
};

#endif  // VT_APP_UI_COMPACT_WAIT_DLG_H_
