// CFindListCtrl is the Search page's list of hits: a view over
// CFindListModel (the rows, each a CFoundPage owned by the model, at most
// 10000) painted by CFindListDelegate. Columns: "Date" (the time of the last
// view, "MM/dd/yy HH:mm:ss" in local time, empty when unknown), "Location/Path"
// (the title) and "Location" (the URL). The view's own sorting stays off:
// the page sorts on header clicks with its own rule (Sort).
//
// The delegate paints each cell on the window or highlight colours, its
// text 2 px right and 1 px down, clipped, shortened to the cell's width less
// 4 px by dropping one character at a time and appending "..." (only "..."
// when nothing fits).
//
// All three are owned by the page (Qt parents); user-interface thread only.
#ifndef VT_APP_UI_FIND_LIST_CTRL_H_
#define VT_APP_UI_FIND_LIST_CTRL_H_

#include <QAbstractTableModel>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <cstdint>
#include <vector>

#include "app/found_page.h"

class CFindListModel : public QAbstractTableModel {
 public:
  static constexpr int kMaxRows = 10000;
  enum Column { kDateColumn = 0, kTitleColumn = 1, kUrlColumn = 2, kColumns = 3 };

  using QAbstractTableModel::QAbstractTableModel;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  void Clear();
  // False (and nothing added) once the list holds kMaxRows.
  bool Append(CFoundPage page);
  const CFoundPage& Page(int row) const { return m_pages[static_cast<size_t>(row)]; }
  // Stable sort by `column`: times as unsigned numbers, texts by
  // CompareNoCaseLower; the order reversed when not ascending. Selections
  // follow their rows.
  void Sort(int column, bool ascending);

  // "MM/dd/yy HH:mm:ss" in local time; empty for 0.
  static QString TimeText(uint32_t time);
  // -1, 0, 1 of two rows by `column`, ascending.
  static int Compare(const CFoundPage& a, const CFoundPage& b, int column);

 private:
  std::vector<CFoundPage> m_pages;
};

class CFindListDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  // The text as drawn within `limit` pixels.
  static QString Shorten(const QFontMetrics& metrics, const QString& text, int limit);
};

class CFindListCtrl : public QTreeView {
 public:
  // Default widths of the three columns.
  static constexpr int kDefaultWidths[3] = {125, 140, 180};

  explicit CFindListCtrl(QWidget* parent = nullptr);

  CFindListModel* Model() const { return m_model; }
  // The first selected row, or -1.
  int SelectedRow() const;

 private:
  CFindListModel* m_model;
};

#endif  // VT_APP_UI_FIND_LIST_CTRL_H_
