// Helpers for the tests of the engine's network layer: a fake resolver with
// fixed rules, so nothing depends on DNS, and a preferences record installed
// as gPreferences for a test's lifetime. Header-only; tests only.
#ifndef VT_ENGINE_NET_NET_TEST_UTIL_H_
#define VT_ENGINE_NET_NET_TEST_UTIL_H_

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "engine/prefs/preferences.h"
#include "platform/resolver.h"

namespace net_test {

inline constexpr uint32_t kLoopback = 0x7F000001;
// Where the fake AOL proxy listens: another loopback address, so that it is
// not taken for the listener on 127.0.0.1.
inline constexpr uint32_t kAOLProxyAddress = 0x7F000002;

// Look-ups the fake resolver answered (any thread).
inline std::atomic<int> gResolverCalls{0};

// Names ending in ".org" resolve: those starting "aol." to 127.0.0.2, the
// others to 127.0.0.1. Names ending in ".slow" find the name service
// silent. Every other name (".com" among them) is not found.
inline platform::LookUpResult FakeLookUp(const char* name, std::vector<uint32_t>* addresses) {
  gResolverCalls.fetch_add(1);
  const std::string_view text(name);
  if (text.ends_with(".org")) {
    addresses->push_back(text.starts_with("aol.") ? kAOLProxyAddress : kLoopback);
    return platform::LookUpResult::kOk;
  }
  if (text.ends_with(".slow")) return platform::LookUpResult::kTryAgain;
  return platform::LookUpResult::kNotFound;
}

// A preferences record with every default, installed as gPreferences; no
// registry value is read or written.
class ScopedPreferences {
 public:
  ScopedPreferences() { gPreferences = &m_preferences; }
  ~ScopedPreferences() { gPreferences = nullptr; }
  ScopedPreferences(const ScopedPreferences&) = delete;
  ScopedPreferences& operator=(const ScopedPreferences&) = delete;

  CPreferences* operator->() { return &m_preferences; }

 private:
  CPreferences m_preferences{CPreferences::kKeyPath};
};

}  // namespace net_test

#endif  // VT_ENGINE_NET_NET_TEST_UTIL_H_
