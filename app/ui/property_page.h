// CPropertyPage is one tab of the settings sheet (CMainPropertySheet). The
// sheet builds all six pages with itself but initialises a page only when
// it first becomes the current tab; OK and Apply skip every page not yet
// initialised.
//
// The sheet's protocol, in order:
//   - OnInitDialog: once, the first time the page becomes current.
//   - SetActive(true/false): the page becomes current / stops being current
//     (OnSetActive / OnKillActive); SetSheetVisible: the sheet is shown or
//     hidden (OnSheetVisible, for an initialised page); the sheet also tells
//     its visibility before it makes a page current. A page's timers run
//     only while IsRunning (current, initialised, the sheet shown), and it
//     hears of each change through OnRunningChanged. A page on its own (a
//     test) counts as shown until told otherwise.
//   - ValidateFields: at OK or Apply, for each initialised page; the first
//     invalid field gets its box and the focus, and the page answers false;
//     then nothing at all is applied. Validity is computed from the fields
//     at that moment, never carried over from typing.
//   - OnApply: at OK or Apply, after every page passed; the sheet holds the
//     store lock and one registry batch around all pages' applies.
//   - SetModified: the page's fields differ from the record; the sheet's
//     Apply button is enabled while some page is modified.
//
// Ownership: the sheet owns its pages (Qt parent); the context outlives them.
// Threads: the user-interface thread only.
#ifndef VT_APP_UI_PROPERTY_PAGE_H_
#define VT_APP_UI_PROPERTY_PAGE_H_

#include <QWidget>
#include <functional>

#include "app/ui/page_context.h"

class CPropertyPage : public QWidget {
 public:
  explicit CPropertyPage(const CPageContext& context, QWidget* parent = nullptr)
      : QWidget(parent), m_context(context) {}

  virtual void OnInitDialog() {}
  virtual void OnSetActive() {}
  virtual void OnKillActive() {}
  virtual void OnSheetVisible(bool /*visible*/) {}
  virtual void OnRunningChanged(bool /*running*/) {}
  // REQUIRES: IsInitialised().
  virtual bool ValidateFields() { return true; }
  // REQUIRES: IsInitialised(); the store lock is held.
  virtual void OnApply() {}

  // Run by the sheet: OnInitDialog once, then marks the page initialised.
  void InitialiseOnce() {
    if (m_initialised) return;
    m_initialised = true;
    OnInitDialog();
  }
  bool IsInitialised() const { return m_initialised; }

  // The sheet's calls (and a test's): each keeps the page's state, runs
  // the page's handler, then OnRunningChanged when IsRunning changed.
  void SetActive(bool active) {
    const bool was_running = IsRunning();
    m_active = active;
    if (active) {
      OnSetActive();
    } else {
      OnKillActive();
    }
    NotifyRunning(was_running);
  }
  void SetSheetVisible(bool visible) {
    const bool was_running = IsRunning();
    m_sheetVisible = visible;
    if (m_initialised) OnSheetVisible(visible);
    NotifyRunning(was_running);
  }
  bool IsActive() const { return m_active; }
  bool IsRunning() const { return m_initialised && m_active && m_sheetVisible; }

  void SetModified(bool modified) {
    m_modified = modified;
    if (m_modifiedChanged) m_modifiedChanged();
  }
  bool IsModified() const { return m_modified; }
  // The sheet's hook for the Apply button.
  void OnModifiedChanged(std::function<void()> hook) { m_modifiedChanged = std::move(hook); }

  const CPageContext& Context() const { return m_context; }

 private:
  void NotifyRunning(bool was_running) {
    if (IsRunning() != was_running) OnRunningChanged(IsRunning());
  }

  const CPageContext& m_context;
  bool m_initialised = false;
  bool m_active = false;
  bool m_sheetVisible = true;
  bool m_modified = false;
  std::function<void()> m_modifiedChanged;
};

#endif  // VT_APP_UI_PROPERTY_PAGE_H_
