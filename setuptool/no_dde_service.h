// CNoDdeService is the setup tool's DDE on this desktop, which has none:
// instances and strings work, and every conversation gets "no such
// service", so the exit requests end at once and nothing pretends that a
// browser was asked. Tests install a fake server instead (the interface is
// foundation/dde_client.h). One thread at a time.
#ifndef VT_SETUPTOOL_NO_DDE_SERVICE_H_
#define VT_SETUPTOOL_NO_DDE_SERVICE_H_

#include <cstdint>
#include <string_view>

#include "foundation/dde_client.h"

// The platform's DDE: instances and strings work, no service ever answers.
class CNoDdeService : public CDdeClient {
 public:
  uint32_t Initialize(uint32_t filter_flags) override;
  void Uninitialize(uint32_t instance) override;
  uintptr_t CreateString(uint32_t instance, std::string_view text, int code_page) override;
  void FreeString(uint32_t instance, uintptr_t handle) override;
  uintptr_t Connect(uint32_t instance, uintptr_t service, uintptr_t topic) override;
  bool ClientTransaction(uintptr_t conversation, uintptr_t item, uint32_t format, uint32_t type,
                         uint32_t timeout_ms) override;
  void Disconnect(uintptr_t conversation) override;

 private:
  uint32_t m_nextInstance = 1;
  uintptr_t m_nextString = 1;
};

#endif  // VT_SETUPTOOL_NO_DDE_SERVICE_H_
