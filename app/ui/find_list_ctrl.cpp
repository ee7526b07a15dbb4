/*
 * Holds the found pages in a vector and shows them as a flat tree view of three columns. Rows come
 * in through Append, leave through Clear and are put in a new order by Sort, each wrapped in the
 * model signals that keep the view in step. The view gets the full text of a cell from data, and
 * the delegate cuts it to the column's width only as it paints, so the stored pages stay whole.
 */
#include "app/ui/find_list_ctrl.h"

#include <QDateTime>
#include <QHeaderView>
#include <QPainter>
#include <algorithm>
#include <numeric>

#include "app/compare_no_case_lower.h"
#include "app/ui/resource_text.h"

namespace {

constexpr uint32_t kColumnStrings[3] = {108, 112, 110};  // "Date", "Location/Path", "Location"

}  // namespace

int CFindListModel::rowCount(const QModelIndex& parent) const {
  // A valid parent is a row, and rows have no children; a tree view would otherwise nest the whole
  // list under each one.
  return parent.isValid() ? 0 : static_cast<int>(m_pages.size());
}

int CFindListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumns; }

QVariant CFindListModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid()) return QVariant();
  const CFoundPage& page = Page(index.row());
  switch (index.column()) {
    case kDateColumn:
      return TimeText(page.time);
    case kTitleColumn:
      return QString::fromUtf8(page.title.data(), static_cast<qsizetype>(page.title.size()));
    case kUrlColumn:
      return QString::fromUtf8(page.url.data(), static_cast<qsizetype>(page.url.size()));
    default:
      return QVariant();
  }
}

QVariant CFindListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= kColumns) {
    return QVariant();
  }
  return ResourceText(kColumnStrings[section]);
}

void CFindListModel::Clear() {
  beginResetModel();
  m_pages.clear();
  endResetModel();
}

bool CFindListModel::Append(CFoundPage page) {
  if (m_pages.size() >= static_cast<size_t>(kMaxRows)) return false;
  const int row = static_cast<int>(m_pages.size());
  // The signal takes the row number before the page is added: with 5 rows held, the new one is
  // announced as 5 to 5.
  beginInsertRows(QModelIndex(), row, row);
  m_pages.push_back(std::move(page));
  endInsertRows();
  return true;
}

int CFindListModel::Compare(const CFoundPage& a, const CFoundPage& b, int column) {
  switch (column) {
    case kDateColumn:
      // Compared, not subtracted: the times are unsigned, and 1 - 2 would wrap to a large positive
      // number.
      return a.time < b.time ? -1 : (a.time > b.time ? 1 : 0);
    case kTitleColumn:
      return CompareNoCaseLower(a.title, b.title);
    default:
      return CompareNoCaseLower(a.url, b.url);
  }
}

void CFindListModel::Sort(int column, bool ascending) {
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  // Sorts row numbers first, so that the old place of each page is still known when the persistent
  // indexes are moved.
  std::vector<int> order(m_pages.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    const int result = Compare(m_pages[static_cast<size_t>(a)], m_pages[static_cast<size_t>(b)], column);
    // Descending swaps the test rather than reversing the result, so equal rows keep their earlier
    // order in both directions.
    return ascending ? result < 0 : result > 0;
  });
  std::vector<CFoundPage> sorted;
  sorted.reserve(m_pages.size());
  // The inverse of `order`, from old row to new: an order of {2, 0, 1} gives {1, 2, 0}.
  std::vector<int> new_row(m_pages.size());
  for (size_t i = 0; i < order.size(); ++i) {
    sorted.push_back(std::move(m_pages[static_cast<size_t>(order[i])]));
    new_row[static_cast<size_t>(order[i])] = static_cast<int>(i);
  }
  m_pages = std::move(sorted);
  // The view's selection is kept in persistent indexes; without this step it would stay on the row
  // number and mark another page.
  const QModelIndexList before = persistentIndexList();
  QModelIndexList after;
  after.reserve(before.size());
  for (const QModelIndex& index : before) {
    after.push_back(this->index(new_row[static_cast<size_t>(index.row())], index.column()));
  }
  changePersistentIndexList(before, after);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

QString CFindListModel::TimeText(uint32_t time) {
  if (time == 0) return QString();
  return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(time), Qt::LocalTime)
      .toString(QStringLiteral("MM/dd/yy HH:mm:ss"));
}

QString CFindListDelegate::Shorten(const QFontMetrics& metrics, const QString& text, int limit) {
  if (metrics.horizontalAdvance(text) <= limit) return text;
  static const QString kDots = QStringLiteral("...");
  QString kept = text;
  QString shown;
  // Drops a character before measuring, since the full text is already known not to fit. The loop
  // ends at an empty `kept`, even if the dots alone are wider than the limit.
  do {
    kept.chop(1);
    shown = kept + kDots;
  } while (!kept.isEmpty() && metrics.horizontalAdvance(shown) > limit);
  return shown;
}

void CFindListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
  const bool selected = (option.state & QStyle::State_Selected) != 0;
  const QPalette& palette = option.palette;
  painter->save();
  // The dots can be wider than a very narrow column, so the clip keeps them out of the next cell.
  painter->setClipRect(option.rect);
  painter->fillRect(option.rect, palette.color(selected ? QPalette::Highlight : QPalette::Base));
  painter->setPen(palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
  painter->setFont(option.font);
  const QString text = Shorten(option.fontMetrics, index.data(Qt::DisplayRole).toString(), option.rect.width() - 4);
  painter->drawText(option.rect.adjusted(2, 1, 0, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
  painter->restore();
}

CFindListCtrl::CFindListCtrl(QWidget* parent) : QTreeView(parent), m_model(new CFindListModel(this)) {
  setModel(m_model);
  setItemDelegate(new CFindListDelegate(this));
  setRootIsDecorated(false);
  setUniformRowHeights(true);
  setItemsExpandable(false);
  setAllColumnsShowFocus(true);
  setSortingEnabled(false);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  // Shortening is left to the delegate.
  setTextElideMode(Qt::ElideNone);
  header()->setSectionsClickable(true);
  header()->setStretchLastSection(false);
  // Any width may be dragged (0 hides a column); the page refuses to store
  // widths outside 1..399.
  header()->setMinimumSectionSize(0);
  header()->setSortIndicatorShown(true);
  for (int column = 0; column < 3; ++column) header()->resizeSection(column, kDefaultWidths[column]);
}

int CFindListCtrl::SelectedRow() const {
  const QModelIndexList rows = selectionModel()->selectedRows();
  if (rows.isEmpty()) return -1;
  int first = rows.front().row();
  for (const QModelIndex& index : rows) first = std::min(first, index.row());
  return first;
}
