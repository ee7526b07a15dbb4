// CPageContext is what the settings sheet's pages use of the rest of the
// program, handed to each page at construction: the record, the search
// history, the boxes, and the application's actions. The sheet's owner
// fills it; tests fill it with fakes. Every member outlives the pages.
//
// Threads: the user-interface thread only.
#ifndef VT_APP_UI_PAGE_CONTEXT_H_
#define VT_APP_UI_PAGE_CONTEXT_H_

#include <functional>
#include <string>

class CAppPreferences;
class CMessageBoxes;
class CQFFindList;

struct CPageContext {
  CAppPreferences* preferences = nullptr;
  CQFFindList* history = nullptr;
  CMessageBoxes* boxes = nullptr;
  // Opens a URL (or an absolute local path) in the user's browser.
  std::function<void(const std::string&)> open_url;
  // The application's purge of the whole cache (it takes the store lock).
  std::function<void()> purge_cache;
  // The store lock, recursive on its holder: every change to the record is
  // made inside one hold.
  std::function<void()> lock_store;
  std::function<void()> unlock_store;
  // The program folder (the cache database, news.htm).
  std::string program_folder;
  // Opens the program's help page (the sheet's Help).
  std::function<void()> show_help;
  // Shows (true) or clears (false) the news mark on the News tab.
  std::function<void(bool)> set_news_icon;
  // Makes the sheet's OK the default button again (a page whose own button
  // was the default gives it back).
  std::function<void()> restore_default_button;
};

// Holds the context's store lock for a scope (does nothing when the
// context has no lock, as in tests that do not need one).
class CPageStoreLock {
 public:
  explicit CPageStoreLock(const CPageContext& context) : m_context(context) {
    if (m_context.lock_store) m_context.lock_store();
  }
  ~CPageStoreLock() {
    if (m_context.unlock_store) m_context.unlock_store();
  }
  CPageStoreLock(const CPageStoreLock&) = delete;
  CPageStoreLock& operator=(const CPageStoreLock&) = delete;

 private:
  const CPageContext& m_context;
};

#endif  // VT_APP_UI_PAGE_CONTEXT_H_
