/*
 * Names codes through a switch expanded from the message table, and answers a message by an
 * ordinary post to its sender.
 */
#include "foundation/message.h"

#include "foundation/messaging.h"

CBlockPool CMessage::s_pool{"messages", sizeof(CMessage), 20};

const char* FrameworkMessageName(uint16_t code) {
  switch (code) {
#define VT_MESSAGE_NAME(name, value) \
  case value:                        \
    return #name;
    VT_FRAMEWORK_MESSAGES(VT_MESSAGE_NAME)
#undef VT_MESSAGE_NAME
  }
  return nullptr;
}

CMessage::~CMessage() = default;

int CMessage::Reply(int32_t result, uintptr_t data) {
  // The null last argument keeps the answering thread from waiting; a result of -1 travels as
  // 65535.
  return PostMessageTo(m_sender, M_REPLY, static_cast<uint16_t>(result), data, nullptr);
}
