// CDdeClient is the seam for the DDE client calls of the browser launcher
// (requests to the browser registered for http). This desktop has no DDE:
// the program's form, CNoDdeClient, cannot even make an instance, and the
// launcher then opens URLs through the desktop's handler instead. Tests
// install a fake server behind the same calls; nothing pretends in the
// product that a browser answered.
//
// The calls mirror the DDE management library: instances, string handles
// and conversations are plain numbers, 0 meaning none. One thread at a time.
#ifndef VT_APP_DDE_CLIENT_H_
#define VT_APP_DDE_CLIENT_H_

#include <cstdint>
#include <string_view>

// The library's numbers for what the launcher uses.
inline constexpr uint32_t kDdeFailExecutes = 0x00008000;
inline constexpr uint32_t kDdeSkipRegistrations = 0x00080000;
inline constexpr uint32_t kDdeSkipUnregistrations = 0x00100000;
inline constexpr uint32_t kDdeClipboardText = 1;      // CF_TEXT
inline constexpr uint32_t kDdeRequest = 0x20B0;       // XTYP_REQUEST
inline constexpr int kDdeCodePageWinAnsi = 1004;      // CP_WINANSI
inline constexpr uint32_t kDdeRequestTimeoutMs = 3000;

class CDdeClient {
 public:
  virtual ~CDdeClient() = default;
  // A client instance (no callback) with these filter flags, or 0.
  virtual uint32_t Initialize(uint32_t filter_flags) = 0;
  virtual void Uninitialize(uint32_t instance) = 0;
  // A string handle, or 0; freed with FreeString.
  virtual uintptr_t CreateString(uint32_t instance, std::string_view text, int code_page) = 0;
  virtual void FreeString(uint32_t instance, uintptr_t handle) = 0;
  // A conversation with the service on the topic, or 0 when none answers.
  virtual uintptr_t Connect(uint32_t instance, uintptr_t service, uintptr_t topic) = 0;
  // One request of `item` in `format` (XTYP_REQUEST): true when data came
  // back (the client frees it).
  virtual bool Request(uintptr_t conversation, uintptr_t item, uint32_t format,
                       uint32_t timeout_ms) = 0;
  virtual void Disconnect(uintptr_t conversation) = 0;
};

// The desktop's DDE: none. Initialize answers 0; nothing else is reached.
class CNoDdeClient final : public CDdeClient {
 public:
  uint32_t Initialize(uint32_t) override { return 0; }
  void Uninitialize(uint32_t) override {}
  uintptr_t CreateString(uint32_t, std::string_view, int) override { return 0; }
  void FreeString(uint32_t, uintptr_t) override {}
  uintptr_t Connect(uint32_t, uintptr_t, uintptr_t) override { return 0; }
  bool Request(uintptr_t, uintptr_t, uint32_t, uint32_t) override { return false; }
  void Disconnect(uintptr_t) override {}
};

#endif  // VT_APP_DDE_CLIENT_H_
