/*
 * Subscribes to logind's sleep signal while constructing and passes each delivery from the slot to
 * the stored handler; a failed subscription leaves only a message and m_listening false.
 */
#include "app/ui/resume_watcher.h"

#include <QDBusConnection>
#include <cstdio>

CResumeWatcher::CResumeWatcher(std::function<void(bool)> handler, QObject* parent)
    : QObject(parent), m_handler(std::move(handler)) {
  QDBusConnection bus = QDBusConnection::systemBus();
  if (bus.isConnected()) {
    m_listening = bus.connect(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
        SLOT(OnPrepareForSleep(bool)));
  }
  if (!m_listening) {
    std::fprintf(stderr,
                 "vorntallick: no system bus: a resume from suspend does not restart the engine\n");
  }
}

void CResumeWatcher::OnPrepareForSleep(bool sleeping) {
  // Calling an empty std::function throws, so a watcher without a handler ignores the signal.
  if (m_handler) m_handler(sleeping);
}
