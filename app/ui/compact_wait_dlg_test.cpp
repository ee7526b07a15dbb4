#include "app/ui/compact_wait_dlg.h"

#include <gtest/gtest.h>

#include <QLabel>

#include "app/desktop.h"
#include "app/ui/pending_notifier_test_util.h"
#include "app/ui/qt_test_util.h"

namespace {

TEST(CCompactWaitDlgTest, IsPaintedBeforeTheBlockingStopAndHoldsItsText) {
  EnsureQApplicationLikeTheProgramForTesting();
  CCompactWaitDlg dialog;
  EXPECT_EQ(QStringLiteral("Brimwater Vorn Tallick"), dialog.windowTitle());
  EXPECT_FALSE(dialog.isModal());
  EXPECT_FALSE(dialog.windowIcon().isNull());
  bool has_text = false;
  for (QLabel* label : dialog.findChildren<QLabel*>()) {
    has_text = has_text || label->text() == QString::fromUtf8(kCompactWaitText);
  }
  EXPECT_TRUE(has_text);

  // Regression: glib's dispatcher ran socket notifiers despite
  // ExcludeSocketNotifiers; the program's loop is the plain Unix one.
  CPendingNotifierForTesting engine_event;
  bool painted_before_stop = false;
  bool events_waited = false;
  auto stop_engine = [&] {  // blocks the loop: only what was painted shows
    painted_before_stop = dialog.isVisible() && dialog.PaintCountForTesting() > 0;
    events_waited = engine_event.Runs() == 0;
  };
  dialog.ShowNow();
  stop_engine();
  EXPECT_TRUE(painted_before_stop);
  EXPECT_TRUE(events_waited);
  SaveWidgetPictureForTesting(&dialog, "wait_dialog");
  dialog.hide();
  QCoreApplication::processEvents();
  EXPECT_EQ(1, engine_event.Runs());
}

}  // namespace
