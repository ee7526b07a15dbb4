// Test support for the settings pages: a page context over a real record
// in a fresh registry, a program folder of its own, scripted boxes, a
// store lock (a recursive mutex) that counts its outermost holds, and a
// record whose Save notes whether the store lock was held and may skip the
// registry (for the many rounds of a race test).
#ifndef VT_APP_UI_RECORDING_PAGE_CONTEXT_TEST_UTIL_H_
#define VT_APP_UI_RECORDING_PAGE_CONTEXT_TEST_UTIL_H_

#include <atomic>
#include <mutex>

#include "app/app_preferences.h"
#include "app/message_box_recorder_test_util.h"
#include "app/ui/page_context.h"
#include "platform/test_folders.h"

// A record whose saves are counted and checked against the store lock.
class CRecordedPreferences final : public CAppPreferences {
 public:
  explicit CRecordedPreferences(const std::atomic<int>* lock_depth) : m_lockDepth(lock_depth) {}
  int Save() override {
    ++m_saves;
    if (*m_lockDepth == 0) ++m_savesWithoutLock;
    return m_realSave ? CAppPreferences::Save() : 0;
  }

  int m_saves = 0;
  int m_savesWithoutLock = 0;
  bool m_realSave = true;

 private:
  const std::atomic<int>* m_lockDepth;
};

class CRecordingPageContext {
 public:
  CRecordingPageContext() {
    m_context.preferences = &m_preferences;
    m_context.boxes = &m_boxes;
    m_context.program_folder = m_programFolder.path();
    m_context.purge_cache = [this] { ++m_purges; };
    m_context.lock_store = [this] { LockStore(); };
    m_context.unlock_store = [this] { UnlockStore(); };
  }

  void LockStore() {
    m_store.lock();
    if (m_lockDepth++ == 0) ++m_outerHolds;
  }
  void UnlockStore() {
    --m_lockDepth;
    m_store.unlock();
  }

  const CPageContext& Context() const { return m_context; }

  platform::ScopedRegistryForTesting m_registry;
  platform::ScopedTempFolder m_programFolder;
  std::atomic<int> m_lockDepth{0};
  CRecordedPreferences m_preferences{&m_lockDepth};
  CMessageBoxRecorder m_boxes;
  std::recursive_mutex m_store;
  int m_outerHolds = 0;
  int m_purges = 0;

 private:
  CPageContext m_context;
};

#endif  // VT_APP_UI_RECORDING_PAGE_CONTEXT_TEST_UTIL_H_
