// RunProgramLoop runs the program's event loop around an application whose
// InitInstance succeeded, then its shut-down, and answers the exit status.
// Engine events (the engine's queue, woken through `engine_wake`), the
// hidden window's messages and SIGINT/SIGTERM (`signal_pipe`) all arrive
// as readable descriptors that the loop watches, so only this thread ever
// touches Qt. SIGTERM is the session's end, SIGINT the hidden window's quit.
//
// However the loop ends, every nested loop (an open box or dialog) is left
// first, unanswered; the shut-down (ExitInstance) runs once, after the main
// loop, never inside a handler.
//
// Threads: the user-interface thread, which made the QCoreApplication.
#ifndef VT_APP_UI_PROGRAM_LOOP_H_
#define VT_APP_UI_PROGRAM_LOOP_H_

#include "platform/local_socket.h"

class CMessageBoxes;
class CProxyApp;

// An exception out of a handler is shown in `boxes` (null: on standard
// error) and goes no further.
int RunProgramLoop(CProxyApp& app, platform::LocalFd engine_wake, platform::LocalFd signal_pipe,
                   CMessageBoxes* boxes = nullptr);

#endif  // VT_APP_UI_PROGRAM_LOOP_H_
