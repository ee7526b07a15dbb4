// The engine's events for the user interface (WM_ENGINE_ERROR, 0x2724, with
// the code as wParam): 2 a commit of the cache database failed, 3 the cache
// was found inconsistent and made anew, 4 a listening socket could not be
// opened, 5 the cache database cannot be opened (fatal).
//
// Engine threads never touch the user interface: PostEngineEvent appends the
// code to one mutex-guarded queue and calls the waker (the program's eventfd,
// which its loop watches); the loop takes the codes on its own thread. The
// queue exists from the program's start, so an event posted during start-up
// waits until the loop runs: none is lost and no poster ever sleeps.
//
// Threads: PostEngineEvent from any thread; TakeEngineEvent and SetWaker
// from the user-interface thread.
#ifndef VT_ENGINE_SERVE_ENGINE_EVENTS_H_
#define VT_ENGINE_SERVE_ENGINE_EVENTS_H_

#include <cstdint>

inline constexpr uint32_t WM_ENGINE_ERROR = 0x2724;
inline constexpr int kEngineEventOutOfMemory = 1;
inline constexpr int kEngineEventSocket = 4;

// Queues `code` and wakes the loop. Safe from any thread, never blocks for
// longer than the queue's mutex is held.
void PostEngineEvent(int code);

// The oldest queued code in *code: true, or false when none waits.
bool TakeEngineEvent(int* code);

// Called after each post (from the posting thread); null: none. The waker
// must be safe from any thread (an eventfd write).
using EngineEventWaker = void (*)();
void SetEngineEventWaker(EngineEventWaker waker);

// Drops every queued code (tests).
void ClearEngineEventsForTesting();

#endif  // VT_ENGINE_SERVE_ENGINE_EVENTS_H_
