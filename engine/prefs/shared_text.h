// CSharedText is a text setting that a thread outside the store lock reads
// while the user interface may replace it: the listener's "Listener Address"
// and "AOL Proxy Address". The text is never handed out by pointer; readers
// get a copy taken under a small lock of its own, so no reader can see a
// block that a writer has just freed.
//
// Safe to use from any thread. The lock is held only for one copy.
#ifndef VT_ENGINE_PREFS_SHARED_TEXT_H_
#define VT_ENGINE_PREFS_SHARED_TEXT_H_

#include <mutex>
#include <utility>

#include "foundation/stream_string.h"

class CSharedText {
 public:
  CSharedText() = default;
  CSharedText(const char* text) : m_text(text) {}  // NOLINT: like a text field
  CSharedText(const CSharedText&) = delete;
  CSharedText& operator=(const CSharedText&) = delete;

  // A copy of the present text.
  CStreamString Get() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_text;
  }
  void Get(CStreamString* out) const {
    std::lock_guard<std::mutex> guard(m_lock);
    *out = m_text;
  }
  void Set(const CStreamString& text) {
    CStreamString copy(text);  // allocate outside the lock
    std::lock_guard<std::mutex> guard(m_lock);
    m_text = std::move(copy);
  }
  CSharedText& operator=(const char* text) {
    Set(CStreamString(text));
    return *this;
  }
  bool operator==(const char* text) const { return Get() == text; }

 private:
  mutable std::mutex m_lock;
  CStreamString m_text;  // guarded by m_lock
};

#endif  // VT_ENGINE_PREFS_SHARED_TEXT_H_
