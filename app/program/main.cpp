// vorntallick: the caching proxy as a program. It reads no arguments of its
// own (Qt's options reach Qt; anything else is ignored). With a display it
// runs a QApplication, else a QCoreApplication with no windows and the
// messages on standard error. Engine events, the hidden window's messages
// and SIGINT/SIGTERM all arrive as readable descriptors that the loop
// watches, so only this thread ever touches Qt.
#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <memory>

#include "app/desktop.h"
#include "app/proxy_app.h"
#include "engine/serve/engine_events.h"
#include "platform/environment.h"
#include "platform/local_socket.h"

namespace {

constexpr int kIdleTimerMs = 200;

platform::LocalFd s_engineWake = platform::kNoLocalFd;

void WakeForEngineEvent() { platform::SignalWakeCounter(s_engineWake); }

bool DisplayAvailable() {
  const std::string platform_name = platform::GetEnvironment("QT_QPA_PLATFORM");
  if (platform_name == "offscreen" || platform_name == "minimal") return true;
  return !platform::GetEnvironment("DISPLAY").empty() ||
         !platform::GetEnvironment("WAYLAND_DISPLAY").empty();
}

}  // namespace

int main(int argc, char** argv) {
  platform::RaiseOpenFileLimit();
  platform::MakeWakeCounter(&s_engineWake);
  SetEngineEventWaker(WakeForEngineEvent);
  platform::LocalFd signal_pipe = platform::kNoLocalFd;
  platform::InstallSignalPipe(&signal_pipe);

  // The splash and the wait dialog are painted with one pass of the loop
  // that keeps socket notifications back; only Qt's plain Unix dispatcher
  // honours that, so the loop runs without glib's.
  if (platform::GetEnvironment("QT_NO_GLIB").empty()) platform::SetEnvironment("QT_NO_GLIB", "1");

  // Qt ends the process when its platform cannot connect: probe first, and
  // let a named display that is gone fall back to no windows.
  std::unique_ptr<QCoreApplication> loop;
  if (DisplayAvailable()) {
    if (platform::GetEnvironment("QT_QPA_PLATFORM").empty()) {
      const bool wayland = !platform::GetEnvironment("WAYLAND_DISPLAY").empty();
      platform::SetEnvironment("QT_QPA_PLATFORM", wayland ? "wayland;xcb;offscreen" : "xcb;offscreen");
    }
    loop = std::make_unique<QApplication>(argc, argv);
  } else {
    loop = std::make_unique<QCoreApplication>(argc, argv);
  }

  CHeadlessDesktop desktop;
  CProxyApp app(&desktop);
  app.SetLoopQuit([] { QCoreApplication::exit(0); });

  if (!app.InitInstance()) return app.ExitInstance();

  QSocketNotifier engine_events(s_engineWake, QSocketNotifier::Read);
  QObject::connect(&engine_events, &QSocketNotifier::activated, [&app] {
    platform::DrainWakeCounter(s_engineWake);
    int code;
    while (TakeEngineEvent(&code)) app.OnEngineEvent(code);
  });
  // Events queued during start-up are handled as soon as the loop runs.
  platform::SignalWakeCounter(s_engineWake);

  QSocketNotifier hidden(app.HiddenWindow()->WakeFd(), QSocketNotifier::Read);
  QObject::connect(&hidden, &QSocketNotifier::activated, [&app] {
    if (CHiddenWnd* window = app.HiddenWindow()) window->ProcessPending();
  });

  QSocketNotifier signal_notifier(signal_pipe, QSocketNotifier::Read);
  QObject::connect(&signal_notifier, &QSocketNotifier::activated, [&app, signal_pipe] {
    for (int number; (number = platform::ReadSignalPipe(signal_pipe)) != 0;) {
      if (number == platform::kSignalTerminate) {
        app.OnSessionEnd();
      } else {
        app.HiddenWindow()->HandleMessage(WM_QUIT_REQUEST);
      }
    }
  });

  QTimer idle;
  QObject::connect(&idle, &QTimer::timeout, [&app] { app.OnIdle(0); });
  idle.start(kIdleTimerMs);

  loop->exec();
  idle.stop();
  hidden.setEnabled(false);
  return app.ExitInstance();
}
