/*
 * Tests the search page against a replaced search function, together with the list's model and
 * delegate and the date box it uses. The fixture's context points at recorders: opened addresses,
 * message boxes and a lock depth that the replaced search copies at each call. A test usually sets
 * m_hits or the preferences, then calls MakePage, then FindText, and reads the widgets back. The
 * order matters, because MakePage initialises the page from the preferences and history as they
 * are at that moment. The keyboard fixture puts the same page into a dialog, so that default
 * buttons, mnemonics and Tab order can be driven by key events.
 */
#include "app/ui/search_property_page.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>
#include <stdexcept>

#include "app/app_preferences.h"
#include "app/find_list.h"
#include "app/message_box_recorder_test_util.h"
#include "app/ui/date_box.h"
#include "app/ui/find_list_ctrl.h"
#include "app/ui/qt_test_util.h"
#include "platform/test_folders.h"

namespace {

// One row for the replaced search to deliver through the callback; `date` is in seconds since
// 1970.
struct Hit {
  std::string url;
  std::string title;
  int32_t date;
};

// The arguments of one call to the replaced search, so a test can check that Find searched and
// with what.
struct SearchCall {
  std::string text;
  int32_t mode;
  int32_t date;
  // The value of m_lockDepth during the call: 1 shows that the search ran with the store locked.
  int lock_depth;
};

// The context holds plain pointers into this fixture. Members are destroyed in reverse order, so
// m_page, declared last, goes while the preferences, history and boxes it points to still exist.
class CSearchPropertyPageTest : public testing::Test {
 protected:
  void SetUp() override {
    EnsureQApplicationForTesting();
    m_preferences = std::make_unique<CAppPreferences>();
    m_history = std::make_unique<CQFFindList>();
    m_context.preferences = m_preferences.get();
    m_context.history = m_history.get();
    m_context.boxes = &m_boxes;
    m_context.open_url = [this](const std::string& url) { m_opened.push_back(url); };
    // Taking and releasing move one counter, so a value other than 0 after Find reveals a lock
    // that was not given back.
    m_context.lock_store = [this] { ++m_lockDepth; };
    m_context.unlock_store = [this] { --m_lockDepth; };
  }
  // The page, initialised, with a search that delivers m_hits (then throws
  // when m_throw is set).
  CSearchPropertyPage& MakePage() {
    // May be called again within a test: the new page replaces the old one but starts from the
    // same preferences and history objects, including whatever an earlier OnApply put there.
    m_page = std::make_unique<CSearchPropertyPage>(m_context);
    m_page->SetSearchForTesting([this](const char* text, int32_t mode, int32_t date, SearchCallback callback,
                                       void* context) {
      m_calls.push_back({text, mode, date, m_lockDepth});
      // The hits go out before the throw, so a failing search has already filled rows that the
      // page must keep.
      for (const Hit& hit : m_hits) callback(hit.url.c_str(), hit.title.c_str(), hit.date, context);
      if (m_throw) throw std::runtime_error("record unreadable");
      return 0;
    });
    m_page->resize(480, 360);
    m_page->InitialiseOnce();
    return *m_page;
  }
  // Calls Find directly, so it works even where the button would be disabled; the tests of keys
  // and clicks go through the real widgets.
  void FindText(const QString& text) {
    m_page->LookFor()->setEditText(text);
    m_page->Find();
  }
  std::vector<std::string> Items() const {
    std::vector<std::string> items;
    for (int i = 0; i < m_page->LookFor()->count(); ++i) items.push_back(m_page->LookFor()->itemText(i).toStdString());
    return items;
  }
  // Reads the cells through the model in its current order, which makes the result the visible
  // order after a sort.
  std::vector<std::string> Column(int column) const {
    std::vector<std::string> values;
    CFindListModel* model = m_page->List()->Model();
    for (int row = 0; row < model->rowCount(); ++row) {
      values.push_back(model->data(model->index(row, column), Qt::DisplayRole).toString().toStdString());
    }
    return values;
  }
  void ClickHeader(int column) {
    QHeaderView* header = m_page->List()->header();
    // Ten pixels inside the section's left edge: a press on the border between two sections would
    // begin a resize, not a click. The event goes to the viewport, since that is the part of the
    // header that receives the mouse.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(column) + 10, header->height() / 2));
  }

  // Declared first, so it is in place before SetUp makes the preferences and the history, and it
  // outlives both.
  platform::ScopedRegistryForTesting m_registry;
  std::unique_ptr<CAppPreferences> m_preferences;
  std::unique_ptr<CQFFindList> m_history;
  CMessageBoxRecorder m_boxes;
  CPageContext m_context;
  std::vector<std::string> m_opened;
  int m_lockDepth = 0;
  std::vector<Hit> m_hits;
  bool m_throw = false;
  std::vector<SearchCall> m_calls;
  std::unique_ptr<CSearchPropertyPage> m_page;
};

// Each case gives the texts searched in order, the entries expected from top to bottom and the
// entry left selected.
TEST_F(CSearchPropertyPageTest, HistoryKeepsTenDistinctTextsMostRecentFirst) {
  struct Case {
    const char* what;
    std::vector<QString> finds;
    std::vector<std::string> items;
    std::string current;
  };
  std::vector<QString> eleven;
  std::vector<std::string> last_ten;
  for (int i = 1; i <= 11; ++i) eleven.push_back(QStringLiteral("t%1").arg(i));
  // Counts from 11 down to 2: the newest is on top and t1 has fallen out. The quotes come from the
  // canonical form of a single word.
  for (int i = 11; i >= 2; --i) last_ten.push_back("\"t" + std::to_string(i) + "\"");
  const Case cases[] = {
      {"repeat", {"a", "b", "a"}, {"\"b\"", "\"a\""}, "\"a\""},
      {"eleventh", eleven, last_ten, "\"t11\""},
      {"case ignored", {"Foo", "foo"}, {"\"Foo\""}, "\"Foo\""},
      {"normalised", {"x OR y"}, {"\"x\" OR \"y\""}, "\"x\" OR \"y\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::ScopedRegistryForTesting registry;  // each case from an empty history
    // m_history is shared by the cases and still holds the texts of the previous Apply, so it has
    // to be emptied as well as the registry.
    m_history->SetTexts({});
    MakePage();
    for (const QString& text : c.finds) FindText(text);
    EXPECT_EQ(c.items, Items());
    EXPECT_EQ(c.current, m_page->LookFor()->currentText().toStdString());
    m_page->OnApply();
    // Read through a new object: the texts appear there only if Apply saved them, not merely set
    // them in m_history.
    EXPECT_EQ(c.items, CQFFindList().Texts());
  }
}

TEST_F(CSearchPropertyPageTest, StartsFromTheStoredHistoryAndPreferences) {
  // The empty text in the middle must be left out and not become a blank entry.
  m_history->SetTexts({"\"old\"", "", "\"older\""});
  // Starts at 0 so that the click below has something to change.
  m_preferences->m_warnCachedPages = 0;
  MakePage();
  EXPECT_EQ((std::vector<std::string>{"\"old\"", "\"older\""}), Items());
  EXPECT_EQ("\"old\"", m_page->LookFor()->currentText().toStdString());
  EXPECT_TRUE(m_page->FindButton()->isEnabled());
  EXPECT_TRUE(m_page->AllPages()->isChecked());
  EXPECT_EQ(QStringLiteral("After"), m_page->FilterBox()->currentText());
  EXPECT_FALSE(m_page->ViewButton()->isEnabled());
  EXPECT_FALSE(m_page->Notify()->isChecked());
  EXPECT_FALSE(m_page->IsModified());
  const QDate today = QDate::currentDate();
  EXPECT_EQ(today.day(), m_page->DateBox()->Day());
  EXPECT_EQ(today.month(), m_page->DateBox()->Month());
  EXPECT_EQ(today.year(), m_page->DateBox()->Year());
  // A real click is needed: setChecked emits no clicked signal and would leave the page
  // unmodified.
  QTest::mouseClick(m_page->Notify(), Qt::LeftButton);
  EXPECT_TRUE(m_page->IsModified());
  m_page->OnApply();
  EXPECT_EQ(1, m_preferences->m_warnCachedPages);
  // A second object loads the value, which shows that it was saved and not only set in memory.
  CAppPreferences reloaded;
  reloaded.Load();
  EXPECT_EQ(1, reloaded.m_warnCachedPages);
}

// Day, month and year are texts, so that a case can put into the box what a valid date could not
// express, such as an empty day.
TEST_F(CSearchPropertyPageTest, DatesAndModes) {
  struct Case {
    bool all_pages;
    QString day, month, year;
    int filter;
    int32_t mode;  // -1: refused with the invalid-date box
  };
  const QDate today = QDate::currentDate();
  // The years 1996 and 2038 lie just outside the accepted range and 2037 just inside it. 29
  // February passes in 2000 and fails in 2001, which is no leap year, and 31 April never exists.
  // The last case has a nonsense date but asks for all pages, so the search must run with mode 0
  // and no box.
  const Case cases[] = {
      {false, "29", "2", "2000", CSearchPropertyPage::kOn, kSearchOnDay},
      {false, "1", "1", "1996", CSearchPropertyPage::kOn, -1},
      {false, "1", "1", "2038", CSearchPropertyPage::kOn, -1},
      {false, "29", "2", "1900", CSearchPropertyPage::kOn, -1},
      {false, "29", "2", "2001", CSearchPropertyPage::kOn, -1},
      {false, "31", "4", "2005", CSearchPropertyPage::kOn, -1},
      {false, "", "4", "2005", CSearchPropertyPage::kOn, -1},
      {false, QString::number(today.day()), QString::number(today.month()), QString::number(today.year()),
       CSearchPropertyPage::kAfter, kSearchAfter},
      {false, "31", "12", "2037", CSearchPropertyPage::kBefore, kSearchBefore},
      {true, "", "99", "1900", CSearchPropertyPage::kOn, 0},
  };
  MakePage();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.day.toStdString() << "/" << c.month.toStdString() << "/"
                                    << c.year.toStdString() << " all " << c.all_pages);
    // One page serves all the cases, so calls and boxes left from the previous one would spoil the
    // counts.
    m_calls.clear();
    m_boxes.Clear();
    (c.all_pages ? m_page->AllPages() : m_page->OnlyViewed())->setChecked(true);
    m_page->FilterBox()->setCurrentIndex(c.filter);
    m_page->DateBox()->Edit(CDateBox::kDay)->setText(c.day);
    m_page->DateBox()->Edit(CDateBox::kMonth)->setText(c.month);
    m_page->DateBox()->Edit(CDateBox::kYear)->setText(c.year);
    FindText("term");
    // A refused date must stop Find before the search: no call is recorded and exactly one box
    // appears.
    if (c.mode < 0) {
      EXPECT_TRUE(m_calls.empty());
      ASSERT_EQ(1u, m_boxes.Boxes().size());
      EXPECT_EQ("Invalid date!  You must enter a valid date between the years of 1997 and 2037.",
                m_boxes.Boxes()[0].text);
      continue;
    }
    EXPECT_TRUE(m_boxes.Boxes().empty());
    ASSERT_EQ(1u, m_calls.size());
    EXPECT_EQ("\"term\"", m_calls[0].text);
    EXPECT_EQ(c.mode, m_calls[0].mode);
    if (!c.all_pages) {
      // The date passed on is the start of the day in local time, so the expected value is built
      // the same way and holds in any time zone.
      const QDateTime midnight(QDate(c.year.toInt(), c.month.toInt(), c.day.toInt()), QTime(0, 0), Qt::LocalTime);
      EXPECT_EQ(midnight.toSecsSinceEpoch(), m_calls[0].date);
    }
  }
}

TEST_F(CSearchPropertyPageTest, TenThousandRowsAtMostAndTheLockAroundTheSearch) {
  // One hit more than the list takes, so the last must be dropped.
  for (int i = 0; i < 10001; ++i) m_hits.push_back({"http://h/" + std::to_string(i), "t", 1000 + i});
  MakePage();
  FindText("x");
  ASSERT_EQ(1u, m_calls.size());
  // 1 during the search and 0 after it: taken once and given back.
  EXPECT_EQ(1, m_calls[0].lock_depth);
  EXPECT_EQ(0, m_lockDepth);
  EXPECT_EQ(10000, m_page->List()->Model()->rowCount());
  EXPECT_EQ(QStringLiteral("10000"), m_page->Count()->text());
}

TEST_F(CSearchPropertyPageTest, AThrowingSearchReleasesTheLockAndKeepsTheRows) {
  m_hits = {{"http://a/", "A", 5}, {"http://b/", "B", 6}};
  m_throw = true;
  MakePage();
  FindText("x");
  EXPECT_EQ(0, m_lockDepth);
  // A null override cursor means that the wait cursor was taken off the stack despite the
  // exception.
  EXPECT_EQ(nullptr, QApplication::overrideCursor());
  EXPECT_EQ(2, m_page->List()->Model()->rowCount());
  EXPECT_EQ(QStringLiteral("2"), m_page->Count()->text());
  ASSERT_EQ(1u, m_boxes.Boxes().size());
  // The box must carry the text of the exception, not only say that the search stopped.
  EXPECT_NE(std::string::npos, m_boxes.Boxes()[0].text.find("record unreadable"));
}

TEST_F(CSearchPropertyPageTest, HeaderClicksToggleOrKeepTheDirection) {
  m_hits = {{"http://b/", "Beta", 300}, {"http://C/", "alpha", 100}, {"http://a/", "Gamma", 200}};
  MakePage();
  // The clicks are aimed by the header's geometry, so the page has to be laid out first.
  m_page->show();
  FindText("x");
  EXPECT_EQ((std::vector<std::string>{"alpha", "Gamma", "Beta"}), Column(1));  // by date, ascending
  struct Step {
    int column;
    int sort_column;
    bool ascending;
    int shown_column;
    std::vector<std::string> order;
  };
  // The state carries over from step to step: the first click on column 0 turns ascending into
  // descending, column 1 takes over descending, its second click gives ascending, and column 2
  // takes that over.
  const Step steps[] = {
      {0, 0, false, 1, {"Beta", "Gamma", "alpha"}},
      {1, 1, false, 1, {"Gamma", "Beta", "alpha"}},
      {1, 1, true, 1, {"alpha", "Beta", "Gamma"}},
      {2, 2, true, 2, {"http://a/", "http://b/", "http://C/"}},
  };
  for (const Step& step : steps) {
    ClickHeader(step.column);
    EXPECT_EQ(step.sort_column, m_page->SortColumn());
    EXPECT_EQ(step.ascending, m_page->SortAscending());
    EXPECT_EQ(step.order, Column(step.shown_column)) << step.column;
  }
  // A new search keeps the column and direction.
  FindText("x");
  // Still by address and ascending: Find sorts the new rows by the page's remembered column and
  // direction.
  EXPECT_EQ((std::vector<std::string>{"http://a/", "http://b/", "http://C/"}), Column(2));
}

// Loading judges each column alone, while Apply takes all three widths or none; the two tables
// below cover one rule each.
TEST_F(CSearchPropertyPageTest, WidthsRule) {
  struct Case {
    std::array<int32_t, 3> stored;
    std::array<int, 3> shown;
  };
  // In the last case only the 100000 is replaced, by 140, and its neighbours 100 and 90 stay. The
  // second case has both limits, 1 and 399, which are still accepted.
  const Case stored_cases[] = {
      {{125, 140, 180}, {125, 140, 180}}, {{1, 399, 200}, {1, 399, 200}},
      {{0, 400, -5}, {125, 140, 180}},    {{100, 100000, 90}, {100, 140, 90}},
  };
  for (const Case& c : stored_cases) {
    m_preferences->m_dateWidth = c.stored[0];
    m_preferences->m_titleWidth = c.stored[1];
    m_preferences->m_urlWidth = c.stored[2];
    MakePage();
    for (int column = 0; column < 3; ++column) {
      EXPECT_EQ(c.shown[column], m_page->List()->header()->sectionSize(column)) << column;
    }
  }
  struct Drag {
    std::array<int, 3> widths;
    bool stored;
  };
  // A single width of 0 or 400 keeps all three from being stored, even though the other two are
  // usable.
  const Drag drags[] = {{{50, 60, 70}, true}, {{0, 60, 70}, false}, {{50, 400, 70}, false}, {{1, 399, 2}, true}};
  for (const Drag& d : drags) {
    // An earlier case may have stored its own widths, so each one starts from the same known
    // values.
    m_preferences->m_dateWidth = 125;
    m_preferences->m_titleWidth = 140;
    m_preferences->m_urlWidth = 180;
    MakePage();
    for (int column = 0; column < 3; ++column) m_page->List()->header()->resizeSection(column, d.widths[column]);
    m_page->OnApply();
    const std::array<int32_t, 3> expected = d.stored ? std::array<int32_t, 3>{d.widths[0], d.widths[1], d.widths[2]}
                                                     : std::array<int32_t, 3>{125, 140, 180};
    EXPECT_EQ(expected, (std::array<int32_t, 3>{m_preferences->m_dateWidth, m_preferences->m_titleWidth,
                                                m_preferences->m_urlWidth}));
  }
}

TEST_F(CSearchPropertyPageTest, DefaultColumnsNeedNoHorizontalScrollBar) {
  MakePage();
  m_page->show();
  // The narrowest size the layout allows, which is where the list's minimum width has to prove
  // sufficient.
  m_page->resize(m_page->minimumSizeHint());
  // Lets the resize and the layout take effect before the scroll bar is looked at.
  QApplication::processEvents();
  EXPECT_FALSE(m_page->List()->horizontalScrollBar()->isVisible());
}

TEST(CFindListDelegateTest, ShortensWithThreeFullStops) {
  EnsureQApplicationForTesting();
  // In a fixed-pitch font every character has the same width, so the limits below can be reckoned
  // in characters.
  QFont font(QStringLiteral("DejaVu Sans Mono"));
  font.setPixelSize(12);
  // Qt silently substitutes another font for a missing one; stopping here gives a clearer message
  // than wrong widths would.
  ASSERT_TRUE(QFontInfo(font).fixedPitch()) << "fonts-dejavu-core is needed";
  const QFontMetrics metrics(font);
  auto width = [&metrics](const char* text) { return metrics.horizontalAdvance(QString::fromLatin1(text)); };
  const int dot = width(".");
  struct Case {
    int limit;
    QString shown;
  };
  // Ten letters fit exactly in ten widths. One pixel less leaves room for nine whole characters,
  // three of them full stops, so six letters remain: "abcdef...". Half a width more does not admit
  // another letter. Below the width of "a..." no letter is left, and the full stops are returned
  // even when the limit is 0.
  const Case cases[] = {
      {width("abcdefghij"), "abcdefghij"},  // fits exactly
      {width("abcdefghij") - 1, "abcdef..."},
      {width("abcdef...") + dot / 2, "abcdef..."},
      {width("a..."), "a..."},
      {width("a...") - 1, "..."},
      {0, "..."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.shown, CFindListDelegate::Shorten(metrics, QStringLiteral("abcdefghij"), c.limit)) << c.limit;
  }
}

TEST_F(CSearchPropertyPageTest, OpensTheStoredCopyThroughTheCommandHost) {
  struct Case {
    const char* url;
    const char* address;
  };
  // A port in the address is kept and the query string travels unchanged; without port and path,
  // 80 and "/" are filled in.
  const Case cases[] = {
      {"http://www.example.com:8080/a/b?x=1&y=%20", "http://www.example.com.Cache.vorn.tallick:8080/a/b?x=1&y=%20"},
      // The host as written: host names ignore case.
      {"http://Example.COM", "http://Example.COM.Cache.vorn.tallick:80/"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.address, CSearchPropertyPage::StoredCopyAddress(c.url));

  // Delivered in reverse: sorting by date puts a.example (1) in row 0 and b.example (2) in row 1,
  // so the test notices if a row number is applied to the order of arrival.
  m_hits = {{"http://b.example/", "B", 2}, {"http://a.example/", "A", 1}};
  MakePage();
  m_page->show();
  FindText("x");
  // A finished search selects nothing, so there is no page to view yet.
  EXPECT_FALSE(m_page->ViewButton()->isEnabled());
  CFindListCtrl* list = m_page->List();
  list->selectionModel()->select(list->Model()->index(1, 0),
                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  EXPECT_TRUE(m_page->ViewButton()->isEnabled());
  QTest::mouseClick(m_page->ViewButton(), Qt::LeftButton);
  const QRect first = list->visualRect(list->Model()->index(0, 1));
  // The view reports a double click only on the item pressed just before, hence the single click
  // first. That click by itself must open nothing, as the two addresses expected below show.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, first.center());
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, first.center());
  EXPECT_EQ((std::vector<std::string>{"http://b.example.Cache.vorn.tallick:80/",
                                      "http://a.example.Cache.vorn.tallick:80/"}),
            m_opened);
}

TEST(CFindListModelTest, TimeText) {
  // Made from local time, like the text it is compared with, so the result does not depend on the
  // time zone.
  const QDateTime late(QDate(1998, 12, 31), QTime(23, 59, 59), Qt::LocalTime);
  EXPECT_EQ(QStringLiteral("12/31/98 23:59:59"), CFindListModel::TimeText(static_cast<uint32_t>(late.toSecsSinceEpoch())));
  // A time of 0 is shown as nothing, not as a day in 1970.
  EXPECT_EQ(QString(), CFindListModel::TimeText(0));
}

// Each case sets a date, presses Up or Down in one field and compares the whole date, so that a
// change in a neighbouring field is noticed too.
TEST(CDateBoxTest, StepsStayInRangeAndMendTheDay) {
  EnsureQApplicationForTesting();
  struct Case {
    CDateBox::Field field;
    int day, month, year;
    int delta;
    int new_day, new_month, new_year;
  };
  // A step beyond a limit changes nothing and does not carry over: 1 March stays when the day goes
  // down, December when the month goes up, and the years stop at 1997 and 2037. A step in month or
  // year that leaves an impossible day sets the day to 1, as 29/2/2000 becomes 1/2/2001.
  const Case cases[] = {
      {CDateBox::kMonth, 31, 1, 2001, 1, 1, 2, 2001},   // 31/2 is no date: day 1
      {CDateBox::kDay, 28, 2, 2001, 1, 28, 2, 2001},    // the month's last day
      {CDateBox::kDay, 28, 2, 2000, 1, 29, 2, 2000},
      {CDateBox::kDay, 1, 3, 2001, -1, 1, 3, 2001},
      {CDateBox::kYear, 29, 2, 2000, 1, 1, 2, 2001},
      {CDateBox::kYear, 5, 5, 2037, 1, 5, 5, 2037},
      {CDateBox::kYear, 5, 5, 1997, -1, 5, 5, 1997},
      {CDateBox::kMonth, 5, 12, 2010, 1, 5, 12, 2010},
  };
  CDateBox box;
  box.show();
  box.activateWindow();
  // A field gets keyboard focus only in an active window, and the steps below depend on focus.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&box));
  for (const Case& c : cases) {
    box.SetDate(c.day, c.month, c.year);
    box.Edit(c.field)->setFocus();
    QTest::keyClick(box.Edit(c.field), c.delta > 0 ? Qt::Key_Up : Qt::Key_Down);
    EXPECT_EQ(c.field, box.SpinField());
    EXPECT_EQ(c.new_day, box.Day()) << c.field << " " << c.day << "/" << c.month << "/" << c.year;
    EXPECT_EQ(c.new_month, box.Month());
    EXPECT_EQ(c.new_year, box.Year());
  }
  // The arrows take no focus and step the field that had it.
  box.SetDate(10, 10, 2010);
  // The year has the focus, so the arrow must change 2010 to 2011 and leave the focus there.
  box.Edit(CDateBox::kYear)->setFocus();
  QTest::mouseClick(box.UpButton(), Qt::LeftButton);
  EXPECT_EQ(2011, box.Year());
  EXPECT_EQ(box.Edit(CDateBox::kYear), QApplication::focusWidget());
}

// The page in a dialog with an OK button, as the sheet holds it.
class CSearchKeyboardTest : public CSearchPropertyPageTest {
 protected:
  // Takes the sheet's part: the hook makes OK the default button whenever Find gives that role up,
  // which is what lets Enter close the dialog while no text is entered.
  void SetUp() override {
    CSearchPropertyPageTest::SetUp();
    m_dialog = std::make_unique<QDialog>();
    auto* layout = new QVBoxLayout(m_dialog.get());
    MakePage();
    m_page->setParent(m_dialog.get());
    layout->addWidget(m_page.get());
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, m_dialog.get());
    layout->addWidget(buttons);
    m_ok = buttons->button(QDialogButtonBox::Ok);
    QObject::connect(buttons, &QDialogButtonBox::accepted, m_dialog.get(), &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, m_dialog.get(), &QDialog::reject);
    m_page->OnFindDefaultChanged([this](bool find_default) {
      if (!find_default) m_ok->setDefault(true);
    });
    m_page->LookFor()->setEditText(QString());
    m_dialog->show();
    m_dialog->activateWindow();
    // Key events are sent to the application's focus widget, which is null until a window is
    // active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_dialog.get()));
    m_page->SetActive(true);
  }
  void TearDown() override {
    // m_page is owned by its unique_ptr but is also a child of the dialog. Without this line the
    // dialog would delete it first and the pointer a second time.
    m_page->setParent(nullptr);
    m_dialog.reset();
  }

  std::unique_ptr<QDialog> m_dialog;
  QPushButton* m_ok = nullptr;
};

// The cases share one dialog and run in order, so what one of them checks or hides is still so for
// the next.
TEST_F(CSearchKeyboardTest, KeysReachEveryControl) {
  m_hits = {{"http://a/", "A", 1}};
  QWidget* look_for = m_page->LookFor();
  struct Case {
    const char* what;
    QString text;  // typed into "Look for" first
    std::vector<std::pair<int, Qt::KeyboardModifiers>> keys;
    // Polled until it holds or the time is up, so it must be free of side effects.
    std::function<bool()> reached;
    // The exact number of searches, which also catches a key that starts one by mistake. For Alt+F
    // it is the whole test, as its condition is always true.
    size_t searches;
  };
  // With "abc" typed, Find is enabled and is the first Tab stop, so the month is the fourth. With
  // no text Find is disabled and skipped, so "Up steps the month" needs only three Tabs. That case
  // also accepts 12, because a step up in December stays there. Alt+L first tabs away, as the
  // focus would otherwise already be in place.
  const Case cases[] = {
      {"Alt+O", "", {{Qt::Key_O, Qt::AltModifier}}, [&] { return m_page->OnlyViewed()->isChecked(); }, 0},
      {"Alt+A", "", {{Qt::Key_A, Qt::AltModifier}}, [&] { return m_page->AllPages()->isChecked(); }, 0},
      {"Alt+L", "", {{Qt::Key_Tab, {}}, {Qt::Key_L, Qt::AltModifier}},
       [&] { return look_for->hasFocus(); }, 0},
      {"Alt+N", "", {{Qt::Key_N, Qt::AltModifier}}, [&] { return m_page->Notify()->isChecked(); }, 0},
      {"Alt+F", "abc", {{Qt::Key_F, Qt::AltModifier}}, [] { return true; }, 1},
      {"Enter finds", "abc", {{Qt::Key_Return, {}}}, [&] { return m_dialog->isVisible(); }, 1},
      {"Tab order", "abc", {{Qt::Key_Tab, {}}}, [&] { return m_page->FindButton()->hasFocus(); }, 0},
      {"Tab to the radio", "abc", {{Qt::Key_Tab, {}}, {Qt::Key_Tab, {}}},
       [&] { return m_page->AllPages()->hasFocus(); }, 0},
      {"Tab to the filter", "abc", {{Qt::Key_Tab, {}}, {Qt::Key_Tab, {}}, {Qt::Key_Tab, {}}},
       [&] { return m_page->FilterBox()->hasFocus(); }, 0},
      {"Tab to the month", "abc", {{Qt::Key_Tab, {}}, {Qt::Key_Tab, {}}, {Qt::Key_Tab, {}}, {Qt::Key_Tab, {}}},
       [&] { return m_page->DateBox()->Edit(CDateBox::kMonth)->hasFocus(); }, 0},
      {"Tab to the list", "abc",
       {{Qt::Key_Tab, {}}, {Qt::Key_Tab, {}}, {Qt::Key_Tab, {}}, {Qt::Key_Tab, {}}, {Qt::Key_Tab, {}},
        {Qt::Key_Tab, {}}, {Qt::Key_Tab, {}}},
       [&] { return m_page->List()->hasFocus(); }, 0},
      {"Up steps the month", "", {{Qt::Key_Tab, {}}, {Qt::Key_Tab, {}}, {Qt::Key_Tab, {}}, {Qt::Key_Up, {}}},
       [&] { return m_page->DateBox()->Month() == QDate::currentDate().month() % 12 + 1 ||
                    m_page->DateBox()->Month() == 12; }, 0},
      {"Alt+V", "abc", {{Qt::Key_F, Qt::AltModifier}, {Qt::Key_V, Qt::AltModifier}},
       [&] { return m_opened.size() == 1; }, 1},
      {"Enter with no text: OK", "", {{Qt::Key_Return, {}}},
       [&] { return m_dialog->result() == QDialog::Accepted; }, 0},
      {"Escape hides", "abc", {{Qt::Key_Escape, {}}}, [&] { return !m_dialog->isVisible(); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Accepting or cancelling hides the dialog, so the case after one of those has to show it
    // again.
    if (!m_dialog->isVisible()) {
      m_dialog->show();
      ASSERT_TRUE(QTest::qWaitForWindowActive(m_dialog.get()));
    }
    // Clears an Accepted left by an earlier case, which would let the Enter case pass without any
    // key.
    m_dialog->setResult(0);
    m_calls.clear();
    m_page->LookFor()->setEditText(c.text);
    m_page->LookFor()->setFocus();
    // The row must be selected between the two keys, after the search has filled the list, so this
    // case sends its keys itself and does not use those in the table.
    if (c.what == std::string("Alt+V")) {
      // Select the row once the search has filled the list.
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_F, Qt::AltModifier);
      // Waits in steps of 20 ms, for a second at most, and goes on as soon as the search was
      // called.
      for (int waited = 0; waited < 1000 && m_calls.empty(); waited += 20) QTest::qWait(20);
      m_page->List()->selectionModel()->select(m_page->List()->Model()->index(0, 0),
                                               QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
      m_opened.clear();
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_V, Qt::AltModifier);
    } else {
      for (const auto& [key, modifiers] : c.keys) {
        // The focus widget is asked for again at each key, because a Tab before it has moved the
        // focus.
        QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(key), modifiers);
      }
    }
    // Mnemonics click after a short animation.
    for (int waited = 0; waited < 1000 && !(c.reached() && m_calls.size() == c.searches); waited += 20) {
      // qWait runs the event loop, without which the delayed click would not arrive at all.
      QTest::qWait(20);
    }
    EXPECT_TRUE(c.reached()) << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none");
    EXPECT_EQ(c.searches, m_calls.size());
  }
}

TEST_F(CSearchPropertyPageTest, PictureWithAShortenedHit) {
  // One row is too wide for its title and address columns and one fits, so the picture shows both
  // cases side by side. The second hit's time of 0 leaves its date cell empty.
  m_hits = {{"http://www.example.com/a/very/long/path/that/cannot/fit/in/its/column.html",
             "A title far too wide for the column it is shown in", 915148799},
            {"http://short.example/", "Short", 0}};
  MakePage();
  m_page->show();
  FindText("example");
  SaveWidgetPictureForTesting(m_page.get(), "search_shortened_hit");
}

}  // namespace
