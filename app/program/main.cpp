// vorntallick: the caching proxy as a program. It reads no arguments of its
// own (Qt's options reach Qt; anything else is ignored). With a display (or
// the offscreen platform) it runs a QApplication with the Qt desktop: the
// tray icon, the settings sheet and the boxes. Without one it runs a
// QCoreApplication with no windows and the messages on standard error.
#include <QApplication>
#include <QCoreApplication>
#include <memory>

#include "app/desktop.h"
#include "app/proxy_app.h"
#include "app/ui/program_loop.h"
#include "app/ui/qt_desktop.h"
#include "engine/serve/engine_events.h"
#include "platform/environment.h"
#include "platform/local_socket.h"

namespace {

platform::LocalFd s_engineWake = platform::kNoLocalFd;

void WakeForEngineEvent() {
  platform::SignalWakeCounter(s_engineWake);
}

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
  const bool windows = DisplayAvailable();
  if (windows) {
    if (platform::GetEnvironment("QT_QPA_PLATFORM").empty()) {
      const bool wayland = !platform::GetEnvironment("WAYLAND_DISPLAY").empty();
      platform::SetEnvironment("QT_QPA_PLATFORM",
                               wayland ? "wayland;xcb;offscreen" : "xcb;offscreen");
    }
    loop = std::make_unique<QApplication>(argc, argv);
    // Hiding the sheet or closing a box never ends the program.
    QApplication::setQuitOnLastWindowClosed(false);
  } else {
    loop = std::make_unique<QCoreApplication>(argc, argv);
  }

  // The widgets go before the QApplication: the desktop is made after it.
  CHeadlessDesktop headless;
  std::unique_ptr<CQtDesktop> qt_desktop;
  if (windows) qt_desktop = std::make_unique<CQtDesktop>();
  CDesktop* desktop = qt_desktop != nullptr ? static_cast<CDesktop*>(qt_desktop.get()) : &headless;
  CProxyApp app(desktop);
  if (qt_desktop != nullptr) qt_desktop->SetApplication(&app);
  app.SetLoopQuit([] { QCoreApplication::exit(0); });

  if (!app.InitInstance()) return app.ExitInstance();
  return RunProgramLoop(app, s_engineWake, signal_pipe,
                        qt_desktop != nullptr ? &qt_desktop->Boxes() : nullptr);
}
