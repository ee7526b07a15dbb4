// The framework wait: how every CSyncEvent, CSyncSemaphore, CLock and port
// wait of a framework thread T waits. In order: T's Unlock (a store thread
// gives up the store lock), the object's waiter count +1, a wait for the
// object or T's wake event up to the time-out, the waiter count -1, T's Lock,
// T's CheckInterrupt (which throws CInterruptThread when T's interrupt is
// due). Other CLocks that T holds stay held meanwhile.
//
// Returns 1602 when the time-out passed, else 0 (also when T's wake event
// ended the wait: an interrupt, a Resume or an EnableInterrupts). On a thread
// without a CThread it simply waits for the object.
#ifndef VT_FOUNDATION_FRAMEWORK_WAIT_H_
#define VT_FOUNDATION_FRAMEWORK_WAIT_H_

#include <atomic>
#include <cstdint>

#include "platform/wait.h"

int FrameworkWait(platform::WaitObject& object, std::atomic<int32_t>* waiter_count,
                  int32_t timeout_ms);

#endif  // VT_FOUNDATION_FRAMEWORK_WAIT_H_
