// CWindowFinder is the seam for finding another program's windows by class
// and sending them messages: the browser launcher drives the AOL client's
// own browser this way. No such client exists on this desktop: the
// program's form, CNoWindowFinder, never finds a window. Tests build a fake
// window tree behind the same calls.
//
// Windows are plain numbers, 0 meaning none. One thread at a time.
#ifndef VT_APP_WINDOW_FINDER_H_
#define VT_APP_WINDOW_FINDER_H_

#include <cstdint>
#include <string>

using WindowHandle = uintptr_t;

// The window messages and keys the launcher sends.
inline constexpr uint32_t kWmKeyDown = 0x0100;
inline constexpr uint32_t kWmChar = 0x0102;
inline constexpr uint32_t kWmCommand = 0x0111;
inline constexpr uintptr_t kVkEnd = 0x23;
inline constexpr uintptr_t kVkHome = 0x24;
inline constexpr uintptr_t kVkDelete = 0x2E;

class CWindowFinder {
 public:
  virtual ~CWindowFinder() = default;
  // The first top-level window of the class, or 0.
  virtual WindowHandle FindTopLevel(const std::string& window_class) = 0;
  // The first child of `parent` of the class after the child `after` (0:
  // from the first), or 0.
  virtual WindowHandle FindChild(WindowHandle parent, WindowHandle after,
                                 const std::string& window_class) = 0;
  virtual WindowHandle FirstChild(WindowHandle window) = 0;
  virtual WindowHandle NextSibling(WindowHandle window) = 0;
  virtual void SendMessage(WindowHandle window, uint32_t message, uintptr_t wparam,
                           intptr_t lparam) = 0;
  virtual void SetForeground(WindowHandle window) = 0;
};

class CNoWindowFinder final : public CWindowFinder {
 public:
  WindowHandle FindTopLevel(const std::string&) override { return 0; }
  WindowHandle FindChild(WindowHandle, WindowHandle, const std::string&) override { return 0; }
  WindowHandle FirstChild(WindowHandle) override { return 0; }
  WindowHandle NextSibling(WindowHandle) override { return 0; }
  void SendMessage(WindowHandle, uint32_t, uintptr_t, intptr_t) override {}
  void SetForeground(WindowHandle) override {}
};

#endif  // VT_APP_WINDOW_FINDER_H_
