// CCachePropertyPage is the settings sheet's "Cache Control" tab: the
// per-URL rules of the record ("Dont Cache") as a list of rows, each with
// its location, exact flag and cache life, edited through the Address
// Properties dialog and a context menu (Cut, Copy, Paste shown disabled,
// Delete, Properties), with a help box that follows the pointer.
//
// Ownership: each row owns a copy of its rule; the record's rule list is
// only read at initialisation and rebuilt from the rows at Apply and OK
// (WriteBack), so edits, additions and deletions stay in the page until
// then, and a Cancel keeps them, unapplied, for the next Apply or OK.
//
// Locks: WriteBack empties and refills the record's rule list inside one
// hold of the store lock and saves inside the same hold, so a responder
// (a store thread) never sees an empty or partial list.
//
// Threads: the user-interface thread only.
#ifndef VT_APP_UI_CACHE_PROPERTY_PAGE_H_
#define VT_APP_UI_CACHE_PROPERTY_PAGE_H_

#include <QPoint>
#include <cstdint>

#include "app/ui/hover_help_box.h"
#include "app/ui/property_page.h"

class CURLRule;
class QLabel;
class QMenu;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

class CCachePropertyPage final : public CPropertyPage {
 public:
  // The help texts (string ids) the pointer chooses.
  static constexpr uint32_t kIntroHelp = 117;
  static constexpr uint32_t kLocationHelp = 57663;
  static constexpr uint32_t kExactHelp = 57658;
  static constexpr uint32_t kCacheLifeHelp = 57659;
  static constexpr uint32_t kAddPageHelp = 57660;
  static constexpr uint32_t kElsewhereHelp = 57661;
  // The columns after the first take this much of the list's width.
  static constexpr int kOtherColumnsWidth = 170;

  // REQUIRES: context.preferences and context.boxes are set.
  explicit CCachePropertyPage(const CPageContext& context, QWidget* parent = nullptr);
  ~CCachePropertyPage() override;

  void OnInitDialog() override;
  void OnRunningChanged(bool running) override;
  // REQUIRES: the store lock is held (WriteBack takes it again).
  void OnApply() override;

  // Replaces the record's rules by copies of the rows, in list order, then
  // saves the record; the page is then not modified. Nothing before the
  // page is initialised.
  void WriteBack();

  // The commands of the button and the context menu; they act on the
  // selected row (nothing without one).
  void AddPage();
  void Cut();
  void Copy();
  void Delete();
  void Properties();

  // Shows the context menu at `global` when a row is selected.
  void ShowContextMenu(const QPoint& global);
  // The context menu's position for the keyboard: the selected row's first
  // cell, in global coordinates.
  QPoint SelectedRowMenuPosition() const;

  // The help text for a point in page coordinates.
  uint32_t HelpIdAt(const QPoint& pos) const;
  bool IsHelpTimerRunning() const { return m_help->IsRunning(); }

  QTreeWidget* List() const { return m_list; }
  QPushButton* AddButton() const { return m_add; }
  QLabel* HelpBox() const { return m_help; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FillList();
  QTreeWidgetItem* AddRow(const CURLRule& rule);
  static void ShowRule(QTreeWidgetItem* row);
  QTreeWidgetItem* SelectedRow() const;
  // Runs the Address Properties dialog on `rule`; true at OK.
  bool EditRule(CURLRule* rule);
  void FitFirstColumn();

  QTreeWidget* m_list = nullptr;
  QPushButton* m_add = nullptr;
  CHoverHelpBox* m_help = nullptr;
};

#endif  // VT_APP_UI_CACHE_PROPERTY_PAGE_H_
