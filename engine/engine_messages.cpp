/*
 * Names a message code through a switch generated from the message table; unlisted codes go to the
 * framework's lookup.
 */
#include "engine/engine_messages.h"

#include "foundation/message.h"

const char* EngineMessageName(uint16_t code) {
  switch (code) {
#define VT_ENGINE_MESSAGE_NAME(name, number) \
  case number:                               \
    return #name;
    VT_ENGINE_MESSAGES(VT_ENGINE_MESSAGE_NAME)
#undef VT_ENGINE_MESSAGE_NAME
    default:
      break;
  }
  return FrameworkMessageName(code);
}
