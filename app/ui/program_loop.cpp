/*
 * Binds three wake-up sources and a timer to calls on the application, each handler going through
 * RunGuarded. The notifiers and the timer are locals of RunProgramLoop, so their lambdas can hold
 * the application by reference for as long as they exist. Once exec returns, the sources are
 * switched off before ExitInstance runs, and its result becomes the return value.
 */
#include "app/ui/program_loop.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <memory>

#include "app/hidden_wnd.h"
#include "app/proxy_app.h"
#include "app/ui/handler_guard.h"
#include "engine/serve/engine_events.h"

namespace {

constexpr int kIdleTimerMs = 200;

}  // namespace

int RunProgramLoop(CProxyApp& app, platform::LocalFd engine_wake, platform::LocalFd signal_pipe,
                   CMessageBoxes* boxes) {
  QSocketNotifier engine_events(engine_wake, QSocketNotifier::Read);
  QObject::connect(&engine_events, &QSocketNotifier::activated, [&app, engine_wake, boxes] {
    RunGuarded(boxes, [&app, engine_wake] {
      // Drain first, then take: an event posted while the queue is being emptied signals again and
      // brings another activation. Draining last could swallow that signal and leave its event
      // waiting.
      platform::DrainWakeCounter(engine_wake);
      int code;
      while (TakeEngineEvent(&code)) app.OnEngineEvent(code);
    });
  });
  // Events queued during start-up are handled, in order, as soon as the
  // loop runs.
  platform::SignalWakeCounter(engine_wake);

  // The hidden window must exist here; the handlers look it up again and accept null.
  QSocketNotifier hidden(app.HiddenWindow()->WakeFd(), QSocketNotifier::Read);
  QObject::connect(&hidden, &QSocketNotifier::activated, [&app, boxes] {
    RunGuarded(boxes, [&app] {
      if (CHiddenWnd* window = app.HiddenWindow()) window->ProcessPending();
    });
  });

  std::unique_ptr<QSocketNotifier> signal_notifier;
  if (signal_pipe != platform::kNoLocalFd) {
    signal_notifier = std::make_unique<QSocketNotifier>(signal_pipe, QSocketNotifier::Read);
    QObject::connect(signal_notifier.get(), &QSocketNotifier::activated,
                     [&app, signal_pipe, boxes] {
                       RunGuarded(boxes, [&app, signal_pipe] {
                         // One activation may stand for several signals, so the pipe is read until
                         // it answers 0.
                         for (int number; (number = platform::ReadSignalPipe(signal_pipe)) != 0;) {
                           if (number == platform::kSignalTerminate) {
                             app.OnSessionEnd();
                           } else if (CHiddenWnd* window = app.HiddenWindow()) {
                             window->HandleMessage(WM_QUIT_REQUEST);
                           }
                         }
                       });
                     });
  }

  QTimer idle;
  QObject::connect(&idle, &QTimer::timeout,
                   [&app, boxes] { RunGuarded(boxes, [&app] { app.OnIdle(0); }); });
  idle.start(kIdleTimerMs);

  QCoreApplication::exec();
  idle.stop();
  engine_events.setEnabled(false);
  hidden.setEnabled(false);
  if (signal_notifier != nullptr) signal_notifier->setEnabled(false);
  return app.ExitInstance();
}
