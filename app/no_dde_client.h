// CNoDdeClient is the browser launcher's DDE on this desktop, which has
// none: it cannot even make an instance, and the launcher then opens URLs
// through the desktop's handler instead. Tests install a fake server behind
// the same interface (foundation/dde_client.h). One thread at a time.
#ifndef VT_APP_NO_DDE_CLIENT_H_
#define VT_APP_NO_DDE_CLIENT_H_

#include <cstdint>
#include <string_view>

#include "foundation/dde_client.h"

// The launcher's wait for a browser's answer.
inline constexpr uint32_t kDdeRequestTimeoutMs = 3000;

// The desktop's DDE: none. Initialize answers 0; nothing else is reached.
class CNoDdeClient final : public CDdeClient {
 public:
  uint32_t Initialize(uint32_t) override { return 0; }
  void Uninitialize(uint32_t) override {}
  uintptr_t CreateString(uint32_t, std::string_view, int) override { return 0; }
  void FreeString(uint32_t, uintptr_t) override {}
  uintptr_t Connect(uint32_t, uintptr_t, uintptr_t) override { return 0; }
  bool ClientTransaction(uintptr_t, uintptr_t, uint32_t, uint32_t, uint32_t) override {
    return false;
  }
  void Disconnect(uintptr_t) override {}
};

#endif  // VT_APP_NO_DDE_CLIENT_H_
