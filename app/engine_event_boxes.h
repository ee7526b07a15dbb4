// What the user interface does with each engine event (the codes of
// engine/serve/engine_events.h): the text of its box, whether the engine is
// restarted before the box, and whether the program ends after it. Written
// once here for the sheet and for the program without a display.
//
// Threads: any (a constant table).
#ifndef VT_APP_ENGINE_EVENT_BOXES_H_
#define VT_APP_ENGINE_EVENT_BOXES_H_

#include <cstdint>

// X(code, string id, restart the engine first, quit after the box)
#define VT_ENGINE_EVENT_BOXES(X)                                                        \
  X(1, 190, false, false) /* memory nearly exhausted (the engine never posts it) */     \
  X(2, 191, true, false)  /* a commit of the cache database failed: the disk is full */ \
  X(3, 192, false, false) /* the cache was inconsistent and is made anew */             \
  X(4, 213, false, false) /* a network socket could not be opened */

// Any other code is unrecoverable: this text, then the program ends.
inline constexpr uint32_t kFatalEventString = 193;

struct EngineEventBox {
  uint32_t string;
  bool restart_engine;
  bool quit_after;
};

constexpr EngineEventBox EngineEventBoxFor(int code) {
  switch (code) {
#define VT_ENGINE_EVENT_CASE(number, text, restart, quit) \
  case number:                                            \
    return {text, restart, quit};
    VT_ENGINE_EVENT_BOXES(VT_ENGINE_EVENT_CASE)
#undef VT_ENGINE_EVENT_CASE
    default:
      return {kFatalEventString, false, true};
  }
}

#endif  // VT_APP_ENGINE_EVENT_BOXES_H_
