// CDdeApi is the seam for the DDE client calls with which the setup tool asks
// running browsers to exit. Linux has no DDE, so the program's own
// implementation, CNoDdeService, answers every conversation with "no such
// service": the exit requests then end at once, and nothing pretends that a
// browser was asked. Tests install a fake service instead.
//
// The calls mirror the DDE client library: an instance, string handles and
// conversations are plain numbers, 0 meaning none. An implementation is used
// by one thread at a time.
#ifndef VT_SETUPTOOL_DDE_API_H_
#define VT_SETUPTOOL_DDE_API_H_

#include <cstdint>
#include <string_view>

// DDE filter flags, clipboard format and transaction type the tool uses,
// with the library's numbers.
inline constexpr uint32_t kCbfFailExecutes = 0x00004000;
inline constexpr uint32_t kCbfSkipRegistrations = 0x00080000;
inline constexpr uint32_t kCbfSkipUnregistrations = 0x00100000;
inline constexpr uint32_t kCfText = 1;
inline constexpr uint32_t kXtypPoke = 0x4090;
inline constexpr int kCpWinAnsi = 1004;

class CDdeApi {
 public:
  virtual ~CDdeApi() = default;

  // A client instance (no callback) with these filter flags, or 0.
  virtual uint32_t Initialize(uint32_t filter_flags) = 0;
  virtual void Uninitialize(uint32_t instance) = 0;
  // A string handle in `code_page`, or 0; freed with FreeString.
  virtual uintptr_t CreateString(uint32_t instance, std::string_view text, int code_page) = 0;
  virtual void FreeString(uint32_t instance, uintptr_t handle) = 0;
  // A conversation with the service on the topic, or 0 when no server
  // answers.
  virtual uintptr_t Connect(uint32_t instance, uintptr_t service, uintptr_t topic) = 0;
  // One transaction without data; true when the server acknowledged it.
  virtual bool ClientTransaction(uintptr_t conversation, uintptr_t item, uint32_t format,
                                 uint32_t type, uint32_t timeout_ms) = 0;
  virtual void Disconnect(uintptr_t conversation) = 0;
};

// The platform's DDE: instances and strings work, no service ever answers.
class CNoDdeService : public CDdeApi {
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

#endif  // VT_SETUPTOOL_DDE_API_H_
