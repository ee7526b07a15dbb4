// CMessage is what threads post to message ports: a 16-bit code, two
// pointer-sized parameters and the sender's port id (0 when it has none).
// Messages come from a block pool that keeps up to 20 blocks cached; classes
// that carry more derive from CMessage. A message belongs to exactly one
// owner at a time: the poster until it is queued, then the port, then the
// thread that received it, which deletes it (or hands it on).
//
// The framework's own codes are 0x8000 to 0x8008 (the table below); the
// engine's conversations count their codes from 0, and those that more than
// one conversation or thread shares are rows of the same table.
#ifndef VT_FOUNDATION_MESSAGE_H_
#define VT_FOUNDATION_MESSAGE_H_

#include <cstdint>

#include "foundation/block_pool.h"
#include "foundation/link_list.h"

// X(name, code)
#define VT_FRAMEWORK_MESSAGES(X) \
  X(M_NOMESSAGE, 0x8000)         \
  X(M_OK, 0x8001)                \
  X(M_ABORT, 0x8002)             \
  X(M_ANYMESSAGE, 0x8003)        \
  X(M_PORTCLOSED, 0x8004)        \
  X(M_TERMINATE, 0x8005)         \
  X(M_TCPCONNECT, 0x8006)        \
  X(M_TCPCLOSING, 0x8007)        \
  X(M_REPLY, 0x8008)             \
  X(M_DELETE_CACHE, 13)          \
  X(M_SEARCH_CACHE, 23)

enum FrameworkMessage : uint16_t {
#define VT_MESSAGE_ENUM(name, code) name = code,
  VT_FRAMEWORK_MESSAGES(VT_MESSAGE_ENUM)
#undef VT_MESSAGE_ENUM
};

// "M_REPLY" for a code of the table, else null.
const char* FrameworkMessageName(uint16_t code);

class CMessage : public CLinkNode {
 public:
  VT_POOLED_NEW_DELETE(s_pool)

  explicit CMessage(uint16_t code = 0, uintptr_t param1 = 0, uintptr_t param2 = 0,
                    uint32_t sender = 0)
      : m_code(code), m_param1(param1), m_param2(param2), m_sender(sender) {}
  ~CMessage() override;

  uint16_t Code() const { return m_code; }
  uintptr_t Param1() const { return m_param1; }
  uintptr_t Param2() const { return m_param2; }
  uint32_t Sender() const { return m_sender; }
  void SetCode(uint16_t code) { m_code = code; }
  void SetParam1(uintptr_t value) { m_param1 = value; }
  void SetParam2(uintptr_t value) { m_param2 = value; }
  void SetSender(uint32_t sender) { m_sender = sender; }

  // Answers a synchronous delivery: posts M_REPLY to the sender with
  // param1 = the low 16 bits of `result` and param2 = `data`. Returns the
  // post's result (1201 when the sender is gone).
  int Reply(int32_t result, uintptr_t data);

  static CBlockPool& PoolForTesting() { return s_pool; }

 private:
  static CBlockPool s_pool;

  uint16_t m_code;
  uintptr_t m_param1;
  uintptr_t m_param2;
  uint32_t m_sender;
};

#endif  // VT_FOUNDATION_MESSAGE_H_
