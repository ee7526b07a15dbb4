/*
 * Builds the cache search tab, fills it from the preferences and the stored history, runs searches
 * and writes the state back at Apply. Find turns the typed text into its canonical form, records
 * it in the combo box, empties the list model and calls m_search, which hands each hit to the
 * static OnHit with the page as context; SortList then orders the rows. Between OnInitDialog and
 * OnApply the combo box itself is the history, and the model's current order decides what OpenRow
 * opens. OnInitDialog must come before Find, because it adds the filter entries whose data Find
 * reads. Sort column and direction outlive a search.
 */
#include "app/ui/search_property_page.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDateTime>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <exception>
#include <vector>

#include "app/app_preferences.h"
#include "app/find_list.h"
#include "app/message_boxes.h"
#include "app/search_date.h"
#include "app/ui/date_box.h"
#include "app/ui/find_list_ctrl.h"
#include "app/ui/resource_text.h"
#include "engine/cache/search_query.h"
#include "engine/command_host.h"
#include "engine/http/parsed_url.h"
#include "foundation/quillfarrow_exception.h"

namespace {

// Numbers for ResourceText: three labels of the filter's entries, then the message shown when Find
// refuses a date.
constexpr uint32_t kBeforeString = 105;
constexpr uint32_t kAfterString = 106;
constexpr uint32_t kOnString = 107;
constexpr uint32_t kInvalidDateString = 246;

// The wait cursor for a scope.
class CWaitCursor {
 public:
  CWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  // Qt stacks override cursors, so every push needs one pop; the destructor supplies it when the
  // search throws too.
  ~CWaitCursor() { QApplication::restoreOverrideCursor(); }
  // A copy would pop the stack a second time for a single push.
  CWaitCursor(const CWaitCursor&) = delete;
  CWaitCursor& operator=(const CWaitCursor&) = delete;
};

}  // namespace

// Creates and connects the widgets but leaves them without data. Each widget has a Qt parent that
// deletes it, so the member pointers own nothing. The signals are already connected when
// OnInitDialog fills the page, so its changes to the text run LookForChanged.
CSearchPropertyPage::CSearchPropertyPage(const CPageContext& context, QWidget* parent)
    : CPropertyPage(context, parent), m_search(&SearchCache) {
  m_lookFor = new QComboBox(this);
  m_lookFor->setEditable(true);
  // Without this Qt would insert the raw text when Enter is pressed; here Find alone inserts, in
  // canonical form and with its own limit.
  m_lookFor->setInsertPolicy(QComboBox::NoInsert);
  m_lookFor->setMaxVisibleItems(kHistorySize);
  m_lookFor->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto* look_label = new QLabel(QStringLiteral("&Look for:"), this);
  look_label->setBuddy(m_lookFor);
  m_find = new QPushButton(QStringLiteral("&Find"), this);

  auto* group = new QGroupBox(QStringLiteral("Vorn Tallick Cache Search"), this);
  m_allPages = new QRadioButton(QStringLiteral("&All pages in cache"), group);
  m_onlyViewed = new QRadioButton(QStringLiteral("&Only in pages viewed"), group);
  m_filter = new QComboBox(group);
  m_dateBox = new CDateBox(group);
  auto* group_layout = new QGridLayout(group);
  group_layout->addWidget(m_allPages, 0, 0, 1, 4);
  group_layout->addWidget(m_onlyViewed, 1, 0);
  group_layout->addWidget(m_filter, 1, 1);
  group_layout->addWidget(m_dateBox, 1, 2);
  group_layout->setColumnStretch(3, 1);

  auto* found_label = new QLabel(QStringLiteral("Pages found in cache:"), this);
  m_count = new QLabel(QStringLiteral("0"), this);
  m_list = new CFindListCtrl(this);
  // The default columns must fit without a horizontal scroll bar: widths of 125, 140 and 180 need
  // 445 px, plus the frame on both sides and 20 px more.
  m_list->setMinimumWidth(CFindListCtrl::kDefaultWidths[0] + CFindListCtrl::kDefaultWidths[1] +
                          CFindListCtrl::kDefaultWidths[2] + 2 * m_list->frameWidth() + 20);
  m_view = new QPushButton(QStringLiteral("&View Page"), this);
  m_notify = new QCheckBox(QStringLiteral("&Notify user about potentially old data"), this);

  auto* look_row = new QHBoxLayout;
  look_row->addWidget(look_label);
  look_row->addWidget(m_lookFor, 1);
  look_row->addWidget(m_find);
  auto* count_row = new QHBoxLayout;
  count_row->addWidget(found_label);
  count_row->addWidget(m_count);
  count_row->addStretch(1);
  auto* bottom_row = new QHBoxLayout;
  bottom_row->addWidget(m_notify);
  bottom_row->addStretch(1);
  bottom_row->addWidget(m_view);
  auto* page = new QVBoxLayout(this);
  page->addLayout(look_row);
  page->addWidget(group);
  page->addLayout(count_row);
  page->addWidget(m_list, 1);
  page->addLayout(bottom_row);

  connect(m_lookFor, &QComboBox::editTextChanged, this, [this](const QString& text) { LookForChanged(text); });
  // Picking the entry that is already shown changes no text and emits no editTextChanged, so this
  // signal is handled as well.
  connect(m_lookFor, &QComboBox::activated, this, [this](int) { SetFindDefault(true); });
  connect(m_find, &QPushButton::clicked, this, [this] { Find(); });
  connect(m_view, &QPushButton::clicked, this, [this] { OpenRow(m_list->SelectedRow()); });
  connect(m_list, &QTreeView::doubleClicked, this, [this](const QModelIndex& index) {
    if (index.isValid()) OpenRow(index.row());
  });
  connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { m_view->setEnabled(m_list->SelectedRow() >= 0); });
  connect(m_list->header(), &QHeaderView::sectionClicked, this, [this](int column) { HeaderClicked(column); });
  // Uses clicked, not toggled: the setChecked in OnInitDialog then does not count as a change by
  // the user.
  connect(m_notify, &QCheckBox::clicked, this, [this] { SetModified(true); });
}

// Both bounds are inclusive: 399 is kept, 0 and 400 give the default. `column` must be 0, 1 or 2,
// as it indexes the default widths unchecked.
int CSearchPropertyPage::UsableWidth(int32_t stored, int column) {
  return stored >= kMinWidth && stored <= kMaxWidth ? stored : CFindListCtrl::kDefaultWidths[column];
}

// Meant to run once per page: the combo boxes are appended to and not cleared first, so a second
// run would double their entries.
void CSearchPropertyPage::OnInitDialog() {
  m_filter->addItem(ResourceText(kBeforeString), kBefore);
  m_filter->addItem(ResourceText(kOnString), kOn);
  m_filter->addItem(ResourceText(kAfterString), kAfter);
  // An enum value serves as an index here because the entries were added in enum order; kAfter is
  // 2, the third entry.
  m_filter->setCurrentIndex(kAfter);

  if (const CAppPreferences* preferences = Context().preferences) {
    const int32_t stored[3] = {preferences->m_dateWidth, preferences->m_titleWidth, preferences->m_urlWidth};
    for (int column = 0; column < 3; ++column) {
      m_list->header()->resizeSection(column, UsableWidth(stored[column], column));
    }
    m_notify->setChecked(preferences->m_warnCachedPages != 0);
  }

  if (const CQFFindList* history = Context().history) {
    for (const std::string& text : history->Texts()) {
      if (!text.empty()) m_lookFor->addItem(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    }
  }
  if (m_lookFor->count() > 0) {
    m_lookFor->setCurrentIndex(0);
  } else {
    m_lookFor->setEditText(QString());
  }
  // Called directly because an empty history leaves the text unchanged and emits no signal; Find
  // would otherwise stay enabled with nothing to look for.
  LookForChanged(m_lookFor->currentText());

  m_allPages->setChecked(true);
  const QDate today = QDate::currentDate();
  m_dateBox->SetDate(today.day(), today.month(), today.year());
  m_count->setText(QStringLiteral("0"));
  m_view->setEnabled(false);
  m_list->header()->setSortIndicator(m_sortColumn, m_sortAscending ? Qt::AscendingOrder : Qt::DescendingOrder);
  SetModified(false);
}

void CSearchPropertyPage::OnSetActive() { m_lookFor->setFocus(); }

void CSearchPropertyPage::SetFindDefault(bool find_default) {
  m_find->setEnabled(find_default);
  m_find->setDefault(find_default);
  m_find->setAutoDefault(find_default);
  // Told last, when Find has already given up or taken the default, so that the sheet's own
  // setDefault has the final word.
  if (m_findDefaultChanged) m_findDefaultChanged(find_default);
}

void CSearchPropertyPage::LookForChanged(const QString& text) { SetFindDefault(!text.isEmpty()); }

// Runs inside m_search, once per hit; `context` is the page pointer that Find passed.
void CSearchPropertyPage::OnHit(const char* url, const char* title, int32_t date, void* context) {
  auto* page = static_cast<CSearchPropertyPage*>(context);
  CFindListModel* model = page->m_list->Model();
  // The callback returns nothing, so it cannot end the search: with 10001 hits the last one is
  // dropped and the search runs on.
  if (model->rowCount() >= CFindListModel::kMaxRows) return;
  CFoundPage found;
  // The cache's times are true seconds since 1970: every one of them is a
  // valid time here, kept as it is.
  found.time = static_cast<uint32_t>(date);
  // A null title or address becomes empty text.
  found.title = title != nullptr ? title : "";
  found.url = url != nullptr ? url : "";
  model->Append(std::move(found));
}

void CSearchPropertyPage::Find() {
  // (1) The query in its canonical form.
  const QByteArray typed = m_lookFor->currentText().toUtf8();
  // For example, x OR y becomes "x" OR "y". The history and the search both use this form, so
  // different spellings of one query share an entry.
  const QString text = QString::fromStdString(CQueryPrinter(typed.constData()).Format());
  // (2) The history: new texts on top, at most ten; a known one selected.
  if (!text.isEmpty()) {
    // MatchFixedString ignores case: after "Foo", a search for "foo" selects the old entry. The
    // search below still receives the text as typed.
    const int known = m_lookFor->findText(text, Qt::MatchFixedString);
    if (known < 0) {
      // With t1 to t10 stored, t11 goes in at index 0 and t1, pushed to index 10, is removed.
      m_lookFor->insertItem(0, text);
      m_lookFor->setCurrentIndex(0);
      while (m_lookFor->count() > kHistorySize) m_lookFor->removeItem(kHistorySize);
    } else {
      // A known text keeps its place: searching a, b, a leaves b above a, with a selected.
      m_lookFor->setCurrentIndex(known);
    }
  }
  // (3) A new list.
  m_list->Model()->Clear();
  m_view->setEnabled(false);
  // (5), (6) The date and its mode.
  int32_t mode = 0;
  int32_t date = 0;
  // With all pages chosen, mode and date stay 0 and the date box is not read, so an impossible
  // date there does not stop the search.
  if (!m_allPages->isChecked()) {
    const int day = m_dateBox->Day();
    const int month = m_dateBox->Month();
    const int year = m_dateBox->Year();
    if (!IsValidSearchDate(day, month, year)) {
      if (Context().boxes != nullptr) {
        ShowAppMessage(*Context().boxes, ResourceText(kInvalidDateString).toStdString());
      }
      return;
    }
    // Local midnight at the start of the chosen day. The cast loses nothing, as accepted years end
    // at 2037 and a signed 32-bit count of seconds lasts into January 2038.
    date = static_cast<int32_t>(
        QDateTime(QDate(year, month, day), QTime(0, 0), Qt::LocalTime).toSecsSinceEpoch());
    static constexpr int32_t kModes[3] = {kSearchBefore, kSearchOnDay, kSearchAfter};
    // kModes follows the order of Filter, so the item data is its index; the clamp keeps that
    // index inside the array.
    mode = kModes[std::clamp(m_filter->currentData().toInt(), 0, 2)];
  }
  // (7) The search, under the wait cursor and the store lock.
  std::string error;
  {
    // Declared outside the try block, so it covers the whole search and is gone before the error
    // box waits for the user.
    CWaitCursor wait;
    try {
      // Inside the try block, so unwinding releases the lock before a handler runs and before a
      // box opens.
      CPageStoreLock lock(Context());
      const QByteArray query = text.toUtf8();
      m_search(query.constData(), mode, date, &CSearchPropertyPage::OnHit, this);
    } catch (const std::exception& e) {
      error = e.what();
    } catch (const CQuillfarrowException& e) {
      error = "error " + std::to_string(e.Number());
    }
  }
  if (!error.empty() && Context().boxes != nullptr) {
    ShowAppMessage(*Context().boxes, "The search of the cache stopped (" + error + ").");
  }
  // (8) The count and the order.
  m_count->setText(QString::number(m_list->Model()->rowCount()));
  SortList();
}

void CSearchPropertyPage::SortList() {
  m_list->Model()->Sort(m_sortColumn, m_sortAscending);
  // QHeaderView can move its own indicator on a click; writing the page's values back keeps arrow
  // and order in agreement.
  m_list->header()->setSortIndicator(m_sortColumn, m_sortAscending ? Qt::AscendingOrder : Qt::DescendingOrder);
  m_list->viewport()->update();
}

// Another column inherits the direction: from column 0 descending, a click on column 1 sorts it
// descending, and a second click makes it ascending.
void CSearchPropertyPage::HeaderClicked(int column) {
  if (column == m_sortColumn) {
    m_sortAscending = !m_sortAscending;
  } else {
    m_sortColumn = column;
  }
  SortList();
}

std::string CSearchPropertyPage::StoredCopyAddress(const std::string& url) {
  const CParsedURL parsed(url.c_str());
  return std::string("http://") + parsed.GetHost() + ".Cache." + CommandHost + ":" +
         std::to_string(parsed.GetPort()) + parsed.GetPath();
}

void CSearchPropertyPage::OpenRow(int row) {
  // The View button passes on SelectedRow(), which is negative when no row is selected.
  if (row < 0 || row >= m_list->Model()->rowCount()) return;
  if (Context().open_url) Context().open_url(StoredCopyAddress(m_list->Model()->Page(row).url));
}

void CSearchPropertyPage::OnApply() {
  if (CAppPreferences* preferences = Context().preferences) {
    preferences->m_warnCachedPages = m_notify->checkState() != Qt::Unchecked ? 1 : 0;
    preferences->Save();
  }
  if (CQFFindList* history = Context().history) {
    std::vector<std::string> texts;
    // OnInitDialog adds every non-empty stored text, so the box can hold more than ten until Find
    // inserts a new one; the limit is applied here too.
    for (int i = 0; i < m_lookFor->count() && i < kHistorySize; ++i) {
      texts.push_back(m_lookFor->itemText(i).toStdString());
    }
    history->SetTexts(std::move(texts));
    history->Save();
  }
  if (CAppPreferences* preferences = Context().preferences) {
    int widths[3];
    // One bad width rejects all three: 50, 400, 70 leaves the preferences' widths as they were.
    bool usable = true;
    for (int column = 0; column < 3; ++column) {
      widths[column] = m_list->header()->sectionSize(column);
      usable = usable && widths[column] >= kMinWidth && widths[column] <= kMaxWidth;
    }
    if (usable) {
      preferences->m_dateWidth = widths[0];
      preferences->m_titleWidth = widths[1];
      preferences->m_urlWidth = widths[2];
    }
  }
}
