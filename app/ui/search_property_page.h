// CSearchPropertyPage is the sheet's FindCache tab: it searches the cache by
// text and, optionally, by the date a page was last viewed, lists the hits
// (at most 10000), sorts them by any column and opens a hit's stored copy
// through the engine's command host ("http://<host>.Cache.vorn.tallick:<port>
// <path>", through the context's open_url). It keeps the last ten search
// texts in the application's history (CQFFindList), written at Apply and OK.
//
// Find runs the search on this thread under the store lock, with the wait
// cursor; hits arrive through the call-back while it runs. An exception from
// the search stops here: the lock and the cursor are released, the rows
// found so far stay, the error is shown in a box.
//
// Stored column widths outside 1..399 give that column its default; Apply
// stores the widths only when all three lie in 1..399.
//
// Owned by the sheet; user-interface thread only.
#ifndef VT_APP_UI_SEARCH_PROPERTY_PAGE_H_
#define VT_APP_UI_SEARCH_PROPERTY_PAGE_H_

#include <cstdint>
#include <functional>
#include <string>

#include "app/ui/property_page.h"
#include "engine/cache/search_criteria.h"

class CDateBox;
class CFindListCtrl;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;

class CSearchPropertyPage final : public CPropertyPage {
 public:
  static constexpr int kHistorySize = 10;
  static constexpr int kMinWidth = 1;
  static constexpr int kMaxWidth = 399;
  // The filter's entries in order, with their item data.
  enum Filter { kBefore = 0, kOn = 1, kAfter = 2 };

  // The search (SearchCache unless a test installs another).
  using SearchFunction =
      std::function<int(const char* text, int32_t mode, int32_t date, SearchCallback callback, void* context)>;

  explicit CSearchPropertyPage(const CPageContext& context, QWidget* parent = nullptr);

  void OnInitDialog() override;
  void OnSetActive() override;
  // REQUIRES: the store lock is held.
  void OnApply() override;

  // Called with true when "Find" becomes the default button and false when
  // the sheet's OK must be it again (the sheet sets its OK as default).
  void OnFindDefaultChanged(std::function<void(bool)> hook) { m_findDefaultChanged = std::move(hook); }
  void SetSearchForTesting(SearchFunction search) { m_search = std::move(search); }

  // The "Find" button's work.
  void Find();
  // Opens the stored copy of `row`.
  void OpenRow(int row);
  // The address that opens the stored copy of `url`.
  static std::string StoredCopyAddress(const std::string& url);
  // A stored width, or the column's default when it lies outside 1..399.
  static int UsableWidth(int32_t stored, int column);

  QComboBox* LookFor() const { return m_lookFor; }
  QRadioButton* AllPages() const { return m_allPages; }
  QRadioButton* OnlyViewed() const { return m_onlyViewed; }
  QComboBox* FilterBox() const { return m_filter; }
  CDateBox* DateBox() const { return m_dateBox; }
  QPushButton* FindButton() const { return m_find; }
  QLabel* Count() const { return m_count; }
  CFindListCtrl* List() const { return m_list; }
  QPushButton* ViewButton() const { return m_view; }
  QCheckBox* Notify() const { return m_notify; }
  int SortColumn() const { return m_sortColumn; }
  bool SortAscending() const { return m_sortAscending; }

 private:
  static void OnHit(const char* url, const char* title, int32_t date, void* context);
  void LookForChanged(const QString& text);
  void SetFindDefault(bool find_default);
  void HeaderClicked(int column);
  void SortList();

  QComboBox* m_lookFor = nullptr;
  QRadioButton* m_allPages = nullptr;
  QRadioButton* m_onlyViewed = nullptr;
  QComboBox* m_filter = nullptr;
  CDateBox* m_dateBox = nullptr;
  QPushButton* m_find = nullptr;
  QLabel* m_count = nullptr;
  CFindListCtrl* m_list = nullptr;
  QPushButton* m_view = nullptr;
  QCheckBox* m_notify = nullptr;

  bool m_sortAscending = true;
  int m_sortColumn = 0;
  SearchFunction m_search;
  std::function<void(bool)> m_findDefaultChanged;
};

#endif  // VT_APP_UI_SEARCH_PROPERTY_PAGE_H_
