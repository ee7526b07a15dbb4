// OS threads of the platform: start a detached thread with a stack of a
// requested size, the OS thread id, a thread-local pointer to the calling
// thread's framework object, and a plain sleep and yield.
//
// A join with a time-out is an "ended" event that the platform sets after the
// thread's procedure has returned and the thread touches nothing of its
// starter's any more; the starter keeps its own reference to the event.
#ifndef VT_PLATFORM_THREAD_H_
#define VT_PLATFORM_THREAD_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/event.h"

namespace platform {

using ThreadProc = void (*)(void* arg);

// Every thread gets at least this much stack: 64-bit frames, name look-ups
// and the 2000-byte format areas do not fit the small sizes callers ask for.
inline constexpr size_t kMinThreadStackBytes = 256 * 1024;

// Starts proc(arg) on a new detached thread with a stack of at least
// max(stack_bytes, kMinThreadStackBytes). When `ended` is given it is set
// once proc has returned. Returns 0, or the error number of the failed call.
int StartThread(ThreadProc proc, void* arg, size_t stack_bytes,
                std::shared_ptr<Event> ended = nullptr);

// The kernel's id of the calling thread (never 0).
uint32_t CurrentOsThreadId();

// The calling thread's slot for its framework thread object (null at first).
void* GetCurrentThreadSlot();
void SetCurrentThreadSlot(void* object);

// Sleeps the calling OS thread, without any framework behaviour.
void SleepMilliseconds(uint32_t ms);
// Lets other runnable threads go first.
void YieldProcessor();

// Puts a hook in front of the thread start for tests (null removes it): it
// gets the requested stack size, and a nonzero answer makes StartThread fail
// with that number without starting a thread.
using StartThreadHook = int (*)(size_t stack_bytes);
void SetStartThreadHookForTesting(StartThreadHook hook);

}  // namespace platform

#endif  // VT_PLATFORM_THREAD_H_
