// The page keeps its rows apart from the record: each row holds its own
// CURLRule (never listed), copied from the record at initialisation and
// copied again into the record at WriteBack. The record's list is touched
// only there, under the store lock, so the page never points into it.
#include "app/ui/cache_property_page.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <memory>

#include "app/app_preferences.h"
#include "app/message_boxes.h"
#include "app/ui/address_properties_dlg.h"
#include "app/ui/cache_life.h"
#include "app/ui/resource_text.h"
#include "engine/prefs/url_rule_list.h"

namespace {

constexpr uint32_t kLocationColumnString = 112;
constexpr uint32_t kExactColumnString = 113;
constexpr uint32_t kCacheLifeColumnString = 114;
constexpr uint32_t kYesString = 115;
constexpr uint32_t kNoString = 116;
constexpr uint32_t kDeleteQuestionString = 102;
// The two fixed widths add up to 80 + 90 = 170, the value of kOtherColumnsWidth that
// FitFirstColumn subtracts; a change to one needs a change to the other.
constexpr int kExactColumnWidth = 80;
constexpr int kCacheLifeColumnWidth = 90;

// A row and the copy of the rule it shows.
class CRuleRow final : public QTreeWidgetItem {
 public:
  // Copies the three fields one by one, so the source rule's place in the record's list is not
  // carried over.
  explicit CRuleRow(const CURLRule& rule) : QTreeWidgetItem(UserType) {
    m_rule.m_pattern = rule.m_pattern;
    m_rule.m_time = rule.m_time;
    m_rule.m_exact = rule.m_exact;
  }
  CURLRule m_rule;
};

// The cast is unchecked. It holds because AddRow, which fills the list here, creates its rows as
// CRuleRow.
CURLRule& RuleOf(QTreeWidgetItem* row) {
  return static_cast<CRuleRow*>(row)->m_rule;
}

}  // namespace

CCachePropertyPage::CCachePropertyPage(const CPageContext& context, QWidget* parent)
    : CPropertyPage(context, parent) {
  m_list = new QTreeWidget(this);
  m_list->setColumnCount(3);
  m_list->setHeaderLabels({ResourceText(kLocationColumnString),
                           ResourceText(kExactColumnString),
                           ResourceText(kCacheLifeColumnString)});
  m_list->headerItem()->setTextAlignment(1, Qt::AlignCenter);
  m_list->headerItem()->setTextAlignment(2, Qt::AlignCenter);
  m_list->setRootIsDecorated(false);
  m_list->setItemsExpandable(false);
  m_list->setSelectionMode(QAbstractItemView::SingleSelection);
  m_list->setAllColumnsShowFocus(true);
  m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // With a stretched last section Qt would widen the cache life column, and the width computed for
  // the first column would no longer fit.
  m_list->header()->setStretchLastSection(false);
  m_list->header()->setSectionsMovable(false);
  m_list->setColumnWidth(1, kExactColumnWidth);
  m_list->setColumnWidth(2, kCacheLifeColumnWidth);
  // Both objects are watched because key presses reach the tree widget, while resizes of the
  // visible area and mouse menu requests reach its viewport.
  m_list->installEventFilter(this);
  m_list->viewport()->installEventFilter(this);

  m_add = new QPushButton(QStringLiteral("Add &page..."), this);
  m_help = new CHoverHelpBox(this, [this](const QPoint& pos) { return HelpIdAt(pos); });
  m_help->setMinimumHeight(90);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(m_add);
  buttons->addStretch(1);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_list, 1);
  layout->addLayout(buttons);
  layout->addWidget(m_help);

  connect(m_add, &QPushButton::clicked, this, [this] { AddPage(); });
}

CCachePropertyPage::~CCachePropertyPage() = default;

// The modified mark is cleared last, after the list is filled, so the page starts out unmodified.
void CCachePropertyPage::OnInitDialog() {
  FillList();
  m_help->ShowHelp(kIntroHelp);
  FitFirstColumn();
  SetModified(false);
}

void CCachePropertyPage::OnApply() {
  WriteBack();
}

void CCachePropertyPage::WriteBack() {
  // Before initialisation the list has no rows, so going on would empty the record's rules and
  // save that.
  if (!IsInitialised()) return;
  CAppPreferences& preferences = *Context().preferences;
  {
    CPageStoreLock store_lock(Context());
    preferences.RemoveAll();
    for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
      const CURLRule& rule = RuleOf(m_list->topLevelItem(i));
      // The record gets a new rule object and the row keeps its own, so the page can be edited and
      // written back again. The exact flag is a number here: a value above 0 becomes true, 0 or
      // less becomes false.
      preferences.AddRule(new CURLRule(rule.m_pattern.c_str(), rule.m_time, rule.m_exact > 0));
    }
    preferences.Save();
  }
  SetModified(false);
}

// Filling the list shows the record; it is no change of the user's.
void CCachePropertyPage::FillList() {
  m_list->clear();
  CAppPreferences& preferences = *Context().preferences;
  {
    // The lock is held for the whole walk because Next() follows the live list; AddRow copies each
    // rule before the walk moves on.
    CPageStoreLock store_lock(Context());
    for (const CURLRule* rule = preferences.FirstRule(); rule != nullptr;
         rule = static_cast<const CURLRule*>(rule->Next())) {
      AddRow(*rule);
    }
  }
  // NoUpdate makes the first row current without selecting it. The arrow keys then have a starting
  // point, but SelectedRow still returns null and the commands that need a row do nothing.
  if (m_list->topLevelItemCount() > 0) {
    m_list->selectionModel()->setCurrentIndex(m_list->model()->index(0, 0),
                                              QItemSelectionModel::NoUpdate);
  }
}

QTreeWidgetItem* CCachePropertyPage::AddRow(const CURLRule& rule) {
  auto* row = new CRuleRow(rule);
  row->setIcon(0, style()->standardIcon(QStyle::SP_FileIcon));
  row->setTextAlignment(1, Qt::AlignCenter);
  row->setTextAlignment(2, Qt::AlignCenter);
  ShowRule(row);
  m_list->addTopLevelItem(row);
  return row;
}

// Rebuilds the three texts from the row's rule, so it must run again after an edit. A rule with
// m_time 3600 shows the table's text for string 57651, while 600 has no entry and shows "600
// Seconds".
void CCachePropertyPage::ShowRule(QTreeWidgetItem* row) {
  const CURLRule& rule = RuleOf(row);
  const std::string_view pattern = rule.m_pattern.View();
  row->setText(0, QString::fromUtf8(pattern.data(), static_cast<qsizetype>(pattern.size())));
  row->setText(1, ResourceText(rule.m_exact > 0 ? kYesString : kNoString));
  row->setText(2, CacheLifeText(rule.m_time));
}

// Asks for the selection and not the current item, since after FillList the first row is current
// but not selected.
QTreeWidgetItem* CCachePropertyPage::SelectedRow() const {
  const QList<QTreeWidgetItem*> selected = m_list->selectedItems();
  return selected.isEmpty() ? nullptr : selected.front();
}

bool CCachePropertyPage::EditRule(CURLRule* rule) {
  CAddressPropertiesDlg dialog(rule, Context().boxes, this);
  return dialog.exec() == QDialog::Accepted;
}

void CCachePropertyPage::AddPage() {
  // The dialog works on a local rule, so a cancelled dialog leaves no row behind. The time 0 is
  // the first entry of the cache life table.
  CURLRule rule("", 0, false);
  if (!EditRule(&rule)) return;
  // In single selection mode making the new row current also selects it, so the other commands can
  // act on it at once.
  m_list->setCurrentItem(AddRow(rule));
  SetModified(true);
}

void CCachePropertyPage::Copy() {
  QTreeWidgetItem* row = SelectedRow();
  if (row == nullptr) return;
  const std::string_view pattern = RuleOf(row).m_pattern.View();
  QGuiApplication::clipboard()->setText(
      QString::fromUtf8(pattern.data(), static_cast<qsizetype>(pattern.size())) +
      QLatin1Char('\n'));
}

void CCachePropertyPage::Cut() {
  QTreeWidgetItem* row = SelectedRow();
  if (row == nullptr) return;
  // Copy reads the selected row, so it has to run before the row is deleted.
  Copy();
  // Deleting a tree item also takes it out of its tree, and the row's rule goes with it.
  delete row;
  SetModified(true);
}

void CCachePropertyPage::Delete() {
  QTreeWidgetItem* row = SelectedRow();
  if (row == nullptr) return;
  // Unlike Cut, this leaves no copy on the clipboard, so it asks first; an answer other than yes
  // keeps the row and the modified mark as they were.
  if (ShowAppMessage(*Context().boxes, ResourceText(kDeleteQuestionString).toStdString(),
                     BoxButtons::kYesNo) != BoxAnswer::kYes) {
    return;
  }
  delete row;
  SetModified(true);
}

void CCachePropertyPage::Properties() {
  QTreeWidgetItem* row = SelectedRow();
  if (row == nullptr) return;
  // The dialog gets the row's own rule, not a copy, so after OK only the texts have to be brought
  // up to date.
  if (!EditRule(&RuleOf(row))) return;
  ShowRule(row);
  SetModified(true);
}

void CCachePropertyPage::ShowContextMenu(const QPoint& global) {
  if (SelectedRow() == nullptr) return;
  QMenu menu(this);
  connect(menu.addAction(QStringLiteral("Cu&t")), &QAction::triggered, this, [this] { Cut(); });
  connect(menu.addAction(QStringLiteral("&Copy")), &QAction::triggered, this, [this] { Copy(); });
  // Pasting a rule is not offered; the entry is shown for the menu's shape.
  menu.addAction(QStringLiteral("&Paste"))->setEnabled(false);
  connect(menu.addAction(QStringLiteral("&Delete")), &QAction::triggered, this,
          [this] { Delete(); });
  menu.addSeparator();
  connect(menu.addAction(QStringLiteral("Pr&operties")), &QAction::triggered, this,
          [this] { Properties(); });
  // exec() runs its own event loop until the menu closes, so the menu can live on the stack.
  menu.exec(global);
}

QPoint CCachePropertyPage::SelectedRowMenuPosition() const {
  QTreeWidgetItem* row = SelectedRow();
  // Without a selection this falls back to the viewport's corner, but ShowContextMenu then shows
  // nothing anyway.
  if (row == nullptr) return m_list->viewport()->mapToGlobal(QPoint(0, 0));
  const QRect cell = m_list->visualItemRect(row);
  // The menu opens one row height in from the cell's left edge, halfway down: for a cell at x = 0
  // that is 20 pixels high, x is 20.
  return m_list->viewport()->mapToGlobal(QPoint(cell.left() + cell.height(), cell.center().y()));
}

bool CCachePropertyPage::eventFilter(QObject* watched, QEvent* event) {
  // The resize is not consumed; it goes on to the base class after the column is fitted.
  if (watched == m_list->viewport() && event->type() == QEvent::Resize) {
    FitFirstColumn();
  } else if (watched == m_list && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Menu ||
        (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier)) {
      ShowContextMenu(SelectedRowMenuPosition());
      return true;
    }
  } else if ((watched == m_list || watched == m_list->viewport()) &&
             event->type() == QEvent::ContextMenu) {
    const auto* request = static_cast<QContextMenuEvent*>(event);
    // A request that did not come from the mouse is placed at the selected row, not at the
    // pointer.
    ShowContextMenu(request->reason() == QContextMenuEvent::Mouse ? request->globalPos()
                                                                  : SelectedRowMenuPosition());
    return true;
  }
  return CPropertyPage::eventFilter(watched, event);
}

void CCachePropertyPage::FitFirstColumn() {
  // A viewport 460 wide gives 460 - 170 = 290. Below 210 the column stays at 40 and the columns
  // together no longer fit.
  m_list->setColumnWidth(0, std::max(40, m_list->viewport()->width() - kOtherColumnsWidth));
}

uint32_t CCachePropertyPage::HelpIdAt(const QPoint& pos) const {
  const QPoint in_list = m_list->mapFrom(this, pos);
  if (m_list->rect().contains(in_list)) {
    // The header counts sections in viewport coordinates, so the point is mapped a second time,
    // past the list's frame.
    const int x = m_list->viewport()->mapFrom(m_list, in_list).x();
    const int column = m_list->header()->logicalIndexAt(x);
    // A negative x is the frame left of the viewport and counts as the first column. To the right
    // of the last section the index is -1, which falls through to the cache life help.
    if (column == 0 || x < 0) return kLocationHelp;
    if (column == 1) return kExactHelp;
    return kCacheLifeHelp;
  }
  if (m_add->geometry().contains(pos)) return kAddPageHelp;
  return kElsewhereHelp;
}

void CCachePropertyPage::OnRunningChanged(bool running) { m_help->SetRunning(running); }

