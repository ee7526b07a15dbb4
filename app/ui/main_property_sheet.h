// CMainPropertySheet is the program's settings window: a modeless dialog
// holding the six pages of sheet_pages.h in a tab widget, above OK, Cancel,
// Apply and Help. It is made hidden at the end of start-up and shown from
// the tray; it is also where the engine's events and the resume from
// suspend arrive.
//
//   - OK and closing the window: every initialised page checks its fields
//     (the first invalid one shows its box, takes the focus, and nothing is
//     applied: the sheet stays open); then the pages are applied in the
//     order Advanced, Search, News, Cache Control inside one hold of the
//     store lock and one registry batch, and the sheet hides. Apply does
//     the same and stays open; it is enabled while some page is modified.
//   - Cancel and Escape only hide the sheet; what was typed stays typed.
//   - F1 and Help open the help page; Enter presses OK.
//   - A page is initialised when it first becomes the current tab (the one
//     selected by "ActivePage" at once); pages never shown are skipped by
//     OK and Apply.
//   - An engine event holds the store lock while its box is up, so the
//     engine stands still until the user has read it; code 2 restarts the
//     engine before the box, unknown codes end the program after it.
//
// Ownership: the sheet owns its pages (deleted first in its destructor, so
// they never outlive the context they were given) and copies the context
// and the host's actions, whose targets must outlive it. Nothing here ever
// deletes the sheet: its owner does, after the loop has ended.
// Threads: the user-interface thread only.
#ifndef VT_APP_UI_MAIN_PROPERTY_SHEET_H_
#define VT_APP_UI_MAIN_PROPERTY_SHEET_H_

#include <QDialog>
#include <QIcon>
#include <functional>
#include <vector>

#include "app/desktop.h"
#include "app/ui/page_context.h"
#include "app/ui/property_page.h"

class QDialogButtonBox;
class QPushButton;
class QTabWidget;

// What the sheet asks of the application besides the pages' context.
struct CSheetHost {
  // StopEngine then StartEngine (called with the store lock held).
  std::function<void()> restart_engine;
  // Ends the program after the fatal event's box.
  std::function<void()> quit_after_fatal;
  // The sheet was hidden (the application's sheet-shown flag).
  std::function<void()> sheet_hidden;
};

class CMainPropertySheet final : public QDialog, public CSheet {
 public:
  enum PageIndex : int {
    kStatisticsPage = 0,
    kSearchPage = 1,
    kAdvancedPage = 2,
    kCacheControlPage = 3,
    kNewsPage = 4,
    kInfoPage = 5,
    kPageCount = 6
  };
  using PageFactory = std::function<std::vector<CPropertyPage*>(const CPageContext&, QWidget*)>;

  // `context` without show_help and set_news_icon (the sheet fills them);
  // `factory` makes the six pages (CreateSheetPages unless a test gives
  // its own). REQUIRES: the factory answers kPageCount pages.
  CMainPropertySheet(const CPageContext& context, const CSheetHost& host, PageFactory factory = {},
                     QWidget* parent = nullptr);
  ~CMainPropertySheet() override;

  // CSheet.
  void BringToFront() override;
  void Activate() override;
  void SelectPage(int page) override;
  bool OnEngineError(int code) override;

  // OK (and closing): check, apply, hide. Answers whether it applied.
  bool OnOK();
  // Apply: check and apply, stay open.
  bool OnApplyNow();
  void HideSheet();
  void OnHelp();
  // The computer goes to sleep (true) or has resumed (false): a resume
  // restarts the engine under the store lock.
  void OnPrepareForSleep(bool sleeping);
  void SetNewsTabIcon();
  void ClearNewsTabIcon();

  CPropertyPage* Page(int index) const { return m_pages[static_cast<size_t>(index)]; }
  QTabWidget* Tabs() const { return m_tabs; }
  QPushButton* Button(int standard_button) const;
  const CPageContext& Context() const { return m_context; }

  static const char* const kPageTitles[kPageCount];

 protected:
  void reject() override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void OnCurrentChanged(int index);
  // The common gate of OK and Apply.
  bool ApplyPages();
  void UpdateApplyButton();
  void Guarded(const std::function<void()>& body);

  CPageContext m_context;
  CSheetHost m_host;
  QTabWidget* m_tabs = nullptr;
  QDialogButtonBox* m_buttons = nullptr;
  std::vector<CPropertyPage*> m_pages;
  int m_currentPage = -1;
  QIcon m_newsIcon;
};

#endif  // VT_APP_UI_MAIN_PROPERTY_SHEET_H_
