// Test support for the windows painted while the loop is blocked: a socket
// notifier with a notification already waiting, standing for the hidden
// window's requests and the engine's events, which must not run while a
// splash or wait dialog is being painted.
#ifndef VT_APP_UI_PENDING_NOTIFIER_TEST_UTIL_H_
#define VT_APP_UI_PENDING_NOTIFIER_TEST_UTIL_H_

#include <QSocketNotifier>
#include <memory>

#include "app/ui/qt_test_util.h"
#include "platform/local_socket.h"

// The QApplication as the program runs it: on Qt's plain Unix dispatcher,
// the one that keeps socket notifications back when asked to (the glib one
// ignores ExcludeSocketNotifiers).
inline QApplication* EnsureQApplicationLikeTheProgramForTesting() {
  if (qEnvironmentVariableIsEmpty("QT_NO_GLIB")) qputenv("QT_NO_GLIB", "1");
  return EnsureQApplicationForTesting();
}

class CPendingNotifierForTesting {
 public:
  CPendingNotifierForTesting() {
    platform::MakeWakeCounter(&m_fd);
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] {
      platform::DrainWakeCounter(m_fd);
      ++m_runs;
    });
    platform::SignalWakeCounter(m_fd);
  }
  ~CPendingNotifierForTesting() {
    m_notifier.reset();
    platform::LocalClose(m_fd);
  }
  CPendingNotifierForTesting(const CPendingNotifierForTesting&) = delete;
  CPendingNotifierForTesting& operator=(const CPendingNotifierForTesting&) = delete;

  int Runs() const { return m_runs; }

 private:
  platform::LocalFd m_fd = platform::kNoLocalFd;
  std::unique_ptr<QSocketNotifier> m_notifier;
  int m_runs = 0;
};

#endif  // VT_APP_UI_PENDING_NOTIFIER_TEST_UTIL_H_
