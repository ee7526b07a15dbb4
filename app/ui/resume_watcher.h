// CResumeWatcher listens for logind's PrepareForSleep(bool) signal on the
// system bus (org.freedesktop.login1.Manager at /org/freedesktop/login1)
// and hands each one to its handler: true before the computer sleeps,
// false once it has resumed. Without a system bus there is nothing to
// listen to; that is said once on standard error.
//
// Ownership: the handler's target outlives the watcher.
// Threads: the user-interface thread only (QtDBus delivers there).
#ifndef VT_APP_UI_RESUME_WATCHER_H_
#define VT_APP_UI_RESUME_WATCHER_H_

#include <QObject>
#include <functional>

class CResumeWatcher final : public QObject {
  Q_OBJECT

 public:
  explicit CResumeWatcher(std::function<void(bool)> handler, QObject* parent = nullptr);
  bool Listening() const { return m_listening; }

 public slots:
  // logind's signal (public: tests deliver it by hand).
  void OnPrepareForSleep(bool sleeping);

 private:
  std::function<void(bool)> m_handler;
  bool m_listening = false;
};

#endif  // VT_APP_UI_RESUME_WATCHER_H_
