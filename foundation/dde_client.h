// CDdeClient is the seam for the DDE client calls of the programs: the setup
// tool asks running browsers to exit, the browser launcher hands a browser a
// URL. Linux has no DDE: each program has its own form that finds no
// server (setuptool/no_dde_service.h, app/no_dde_client.h), and tests
// install a fake server behind the same calls; nothing pretends in the
// product that a browser answered.
//
// The calls mirror the DDE management library: an instance, string handles
// and conversations are plain numbers, 0 meaning none. An implementation is
// used by one thread at a time.
#ifndef VT_FOUNDATION_DDE_CLIENT_H_
#define VT_FOUNDATION_DDE_CLIENT_H_

#include <cstdint>
#include <string_view>

// The library's numbers for the filter flags, clipboard format, transaction
// types and code page the programs use.
inline constexpr uint32_t kDdeFailExecutes = 0x00008000;         // CBF_FAIL_EXECUTES
inline constexpr uint32_t kDdeSkipRegistrations = 0x00080000;    // CBF_SKIP_REGISTRATIONS
inline constexpr uint32_t kDdeSkipUnregistrations = 0x00100000;  // CBF_SKIP_UNREGISTRATIONS
inline constexpr uint32_t kDdeClipboardText = 1;                 // CF_TEXT
inline constexpr uint32_t kDdeRequest = 0x20B0;                  // XTYP_REQUEST
inline constexpr uint32_t kDdePoke = 0x4090;                     // XTYP_POKE
inline constexpr int kDdeCodePageWinAnsi = 1004;                 // CP_WINANSI

class CDdeClient {
 public:
  virtual ~CDdeClient() = default;

  // A client instance (no callback) with these filter flags, or 0.
  virtual uint32_t Initialize(uint32_t filter_flags) = 0;
  virtual void Uninitialize(uint32_t instance) = 0;
  // A string handle in `code_page`, or 0; freed with FreeString.
  virtual uintptr_t CreateString(uint32_t instance, std::string_view text, int code_page) = 0;
  virtual void FreeString(uint32_t instance, uintptr_t handle) = 0;
  // A conversation with the service on the topic, or 0 when no server
  // answers.
  virtual uintptr_t Connect(uint32_t instance, uintptr_t service, uintptr_t topic) = 0;
  // One transaction of `item` in `format`, of `type` (kDdeRequest,
  // kDdePoke); true when the server answered it (data that came back is the
  // client's to free).
  virtual bool ClientTransaction(uintptr_t conversation, uintptr_t item, uint32_t format,
                                 uint32_t type, uint32_t timeout_ms) = 0;
  virtual void Disconnect(uintptr_t conversation) = 0;
};

#endif  // VT_FOUNDATION_DDE_CLIENT_H_
