/*
 * Tests the page against a recording context that holds the preferences, counts store lock holds
 * and saves, and answers message boxes. The fixture parses rules into the record, builds a page on
 * it, and then drives the page through its commands, real key presses and its modal menu and
 * dialog. Those block their caller, so timers set beforehand do the answering. A separate fixture
 * runs a second thread that looks rules up while the page writes back.
 */
#include "app/ui/cache_property_page.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "app/ui/address_properties_dlg.h"
#include "app/ui/qt_test_util.h"
#include "app/ui/recording_page_context_test_util.h"
#include "foundation/thread_test_util.h"

namespace {

// The byte 0xff separates rules. The literal is split after each \xff because a hex escape takes
// in as many hex digits as follow, and the "a" and "b" that start the next rules would be read as
// part of it.
constexpr char kThreeRules[] =
    "c.example\xff"
    "a.example time=600\xff"
    "b.example/path time=-1 exct";

// What a context menu looked like while it was up.
struct ShownMenu {
  // Stays false when no popup was up at the time the timer fired, which is how a test sees that no
  // menu opened.
  bool shown = false;
  QPoint pos;
  std::vector<std::string> texts;
  std::vector<bool> enabled;
};

class CCachePropertyPageTest : public ::testing::Test {
 protected:
  // Qt needs a QApplication before the first widget is created.
  CCachePropertyPageTest() { EnsureQApplicationForTesting(); }

  // Resets the record and replaces the page, so a test can call it once per case. A reference from
  // an earlier call is dangling afterwards.
  CCachePropertyPage& MakePage(const char* rules = kThreeRules) {
    m_record.m_preferences.RemoveAll();
    m_record.m_preferences.Parse(rules);
    m_page = std::make_unique<CCachePropertyPage>(m_record.Context());
    m_page->resize(460, 400);
    // Fills the list; before this the page has no rows and WriteBack does nothing.
    m_page->InitialiseOnce();
    return *m_page;
  }

  void ShowActive() { ASSERT_TRUE(ShowActiveForTesting(m_page.get())); }

  // In the list's single selection mode this also selects the row, which the commands require.
  void Select(int row) { m_page->List()->setCurrentItem(m_page->List()->topLevelItem(row)); }

  // Reads the record's rules, not the page's rows, so a test can tell what has been written back
  // from what is still only on the page.
  std::vector<std::string> Patterns() {
    std::vector<std::string> patterns;
    for (const CURLRule* rule = m_record.m_preferences.FirstRule(); rule != nullptr;
         rule = static_cast<const CURLRule*>(rule->Next())) {
      patterns.push_back(rule->m_pattern.c_str());
    }
    return patterns;
  }

  // Runs `open` and, once the menu is up, notes it and triggers the entry
  // named `choose` (or closes the menu when there is none).
  ShownMenu RunMenu(const std::function<void()>& open, const char* choose = nullptr,
                    const char* picture = nullptr) {
    ShownMenu seen;
    // The timer is started before open() because the menu blocks there; it fires inside the menu's
    // own event loop.
    QTimer::singleShot(50, [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (menu == nullptr) return;
      seen.shown = true;
      seen.pos = menu->pos();
      QAction* chosen = nullptr;
      for (QAction* action : menu->actions()) {
        seen.texts.push_back(action->text().toStdString());
        seen.enabled.push_back(action->isEnabled());
        if (choose != nullptr && action->text() == QLatin1String(choose)) chosen = action;
      }
      if (picture != nullptr) SavePageWithMenu(menu, picture);
      if (chosen != nullptr) {
        // The entry is made active and then confirmed with Return, so the choice takes the same
        // path as a user's key press.
        menu->setActiveAction(chosen);
        QTest::keyClick(menu, Qt::Key_Return);
      } else {
        // Without this the menu's event loop would keep running and open() would not return.
        menu->close();
      }
    });
    open();
    // When no menu opens, open() returns at once with the timer still pending. Waiting 80 ms,
    // longer than the timer's 50, lets it fire while the local variables it refers to still exist.
    QTest::qWait(80);
    return seen;
  }

  // The page and its open menu in one picture (the menu is a window of its
  // own, which a grab of the page leaves out).
  void SavePageWithMenu(QMenu* menu, const char* name) {
    QPixmap picture = m_page->grab();
    QPainter painter(&picture);
    painter.drawPixmap(m_page->mapFromGlobal(menu->pos()), menu->grab());
    // The painter has to finish before the pixmap it draws on is used elsewhere.
    painter.end();
    QLabel shown;
    shown.setPixmap(picture);
    shown.resize(picture.size());
    EXPECT_NE("", SaveWidgetPictureForTesting(&shown, name));
  }

  // Declared before the page so that it is destroyed after it; the page works on this record
  // through its context.
  CRecordingPageContext m_record;
  std::unique_ptr<CCachePropertyPage> m_page;
};

// The three rules cover the cases of the last two columns: no time given, a time outside the
// table, a time within it, and the exact flag both ways.
TEST_F(CCachePropertyPageTest, FillShowsTheRulesInOrderAndMarksNothingModified) {
  CCachePropertyPage& page = MakePage();
  page.show();
  QApplication::processEvents();
  const struct {
    const char* pattern;
    const char* exact;
    const char* life;
  } rows[] = {{"c.example", "No", "Always Verify"},
              {"a.example", "No", "600 Seconds"},
              {"b.example/path", "Yes", "Never Verify"}};
  ASSERT_EQ(3, page.List()->topLevelItemCount());
  for (int i = 0; i < 3; ++i) {
    const QTreeWidgetItem* row = page.List()->topLevelItem(i);
    EXPECT_EQ(rows[i].pattern, row->text(0).toStdString());
    EXPECT_EQ(rows[i].exact, row->text(1).toStdString());
    EXPECT_EQ(rows[i].life, row->text(2).toStdString());
  }
  EXPECT_FALSE(page.IsModified());
  // The first row is current, yet nothing is selected: the effect of NoUpdate in FillList.
  EXPECT_EQ(page.List()->topLevelItem(0), page.List()->currentItem());
  EXPECT_TRUE(page.List()->selectedItems().isEmpty());
  EXPECT_EQ(page.List()->viewport()->width() - CCachePropertyPage::kOtherColumnsWidth,
            page.List()->columnWidth(0));
  EXPECT_TRUE(page.HelpBox()->text().startsWith(
      QStringLiteral("This panel allows you to implement specific")));
}

TEST_F(CCachePropertyPageTest, WriteBackKeepsTheOrderInOneHoldAndSaves) {
  CCachePropertyPage& page = MakePage();
  // Removing the first row makes the rows differ from the record, so the checks below can tell a
  // rewritten list from an untouched one.
  Select(0);
  page.Cut();
  // Taken after the page is built, since filling the list holds the lock too; only the holds of
  // WriteBack are then counted.
  const int holds = m_record.m_outerHolds;
  page.WriteBack();
  // One more outer hold must cover emptying, refilling and saving. A second one would mean a gap
  // in which another thread could see the list half built.
  EXPECT_EQ(holds + 1, m_record.m_outerHolds);
  EXPECT_EQ(1, m_record.m_preferences.m_saves);
  EXPECT_EQ(0, m_record.m_preferences.m_savesWithoutLock);
  EXPECT_EQ((std::vector<std::string>{"a.example", "b.example/path"}), Patterns());
  // The text form keeps the row order, with the time and the exact flag still attached to their
  // own rules.
  EXPECT_EQ(
      "a.example time=600\xff"
      "b.example/path time=-1 exct",
      std::string(m_record.m_preferences.m_dontCache.c_str()));
  EXPECT_FALSE(page.IsModified());
  // What was saved reads back the same.
  CAppPreferences stored;
  // A fresh object loads the settings from storage, so this compares what was really saved and not
  // what is in memory.
  stored.Load();
  EXPECT_EQ(m_record.m_preferences.m_dontCache, stored.m_dontCache);
}

TEST_F(CCachePropertyPageTest, RemovingEveryRowEmptiesDontCache) {
  CCachePropertyPage& page = MakePage();
  // Each cut moves the remaining rows up, so row 0 is the next one until none is left.
  while (page.List()->topLevelItemCount() > 0) {
    Select(0);
    page.Cut();
  }
  page.OnApply();
  EXPECT_EQ(nullptr, m_record.m_preferences.FirstRule());
  EXPECT_EQ("", std::string(m_record.m_preferences.m_dontCache.c_str()));
  CAppPreferences stored;
  stored.Load();
  EXPECT_EQ("", std::string(stored.m_dontCache.c_str()));
}

TEST_F(CCachePropertyPageTest, CopyCutAndDeleteActOnTheSelectedRow) {
  const struct {
    const char* name;
    // A pointer to member lets one loop run the three commands with the same checks.
    void (CCachePropertyPage::*command)();
    BoxAnswer answer;
    const char* clipboard;  // null: left alone
    int rows_left;
    size_t boxes;
  } cases[] = {
      {"copy", &CCachePropertyPage::Copy, BoxAnswer::kYes, "a.example\n", 3, 0},
      {"cut", &CCachePropertyPage::Cut, BoxAnswer::kYes, "a.example\n", 2, 0},
      {"delete answered no", &CCachePropertyPage::Delete, BoxAnswer::kNo, nullptr, 3, 1},
      {"delete answered yes", &CCachePropertyPage::Delete, BoxAnswer::kYes, nullptr, 2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CCachePropertyPage& page = MakePage();
    // A known text to start with shows whether the command wrote to the clipboard; Delete must
    // leave "before" in place.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    m_record.m_boxes.Clear();
    // An answer is set only for the cases that should ask.
    if (c.boxes > 0) m_record.m_boxes.Answer(c.answer);
    Select(1);
    (page.*c.command)();
    EXPECT_EQ(c.clipboard != nullptr ? c.clipboard : "before",
              QGuiApplication::clipboard()->text().toStdString());
    EXPECT_EQ(c.rows_left, page.List()->topLevelItemCount());
    // The page counts as modified exactly when a row has gone; Copy and a refused Delete leave it
    // unmodified.
    EXPECT_EQ(c.rows_left != 3, page.IsModified());
    ASSERT_EQ(c.boxes, m_record.m_boxes.Boxes().size());
    if (c.boxes > 0) {
      EXPECT_EQ("Are you sure you want to delete this page?", m_record.m_boxes.Boxes()[0].text);
      EXPECT_EQ(BoxButtons::kYesNo, m_record.m_boxes.Boxes()[0].buttons);
    }
    // With row 1 gone, the rule that was at index 2 must now be at index 1, which shows that the
    // selected row was removed and not a neighbour.
    if (c.rows_left == 2) {
      EXPECT_EQ("b.example/path", page.List()->topLevelItem(1)->text(0).toStdString());
    }
  }
}

TEST_F(CCachePropertyPageTest, MenuNeedsASelectionAndOpensFromMouseAndKeyboard) {
  CCachePropertyPage& page = MakePage();
  ShowActive();
  page.List()->setFocus();
  const QPoint somewhere = page.mapToGlobal(QPoint(20, 20));
  // The first row is current at this point but not selected, and that is not enough for a menu.
  EXPECT_FALSE(RunMenu([&] { page.ShowContextMenu(somewhere); }).shown);

  Select(1);
  const ShownMenu mouse = RunMenu([&] { page.ShowContextMenu(somewhere); });
  ASSERT_TRUE(mouse.shown);
  EXPECT_EQ(somewhere, mouse.pos);
  // The separator is an action too; it appears as an empty text and counts as enabled.
  EXPECT_EQ((std::vector<std::string>{"Cu&t", "&Copy", "&Paste", "&Delete", "", "Pr&operties"}),
            mouse.texts);
  EXPECT_EQ((std::vector<bool>{true, true, false, true, true, true}), mouse.enabled);

  const struct {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
  } keys[] = {{"menu key", Qt::Key_Menu, Qt::NoModifier},
              {"shift+f10", Qt::Key_F10, Qt::ShiftModifier}};
  for (const auto& k : keys) {
    SCOPED_TRACE(k.name);
    const ShownMenu shown = RunMenu([&] { QTest::keyClick(page.List(), k.key, k.modifiers); });
    ASSERT_TRUE(shown.shown);
    EXPECT_EQ(page.SelectedRowMenuPosition(), shown.pos);
    const QRect row = page.List()->visualItemRect(page.List()->topLevelItem(1));
    // Mapped back into the list, the menu's corner must lie inside the selected row.
    EXPECT_TRUE(row.contains(page.List()->viewport()->mapFromGlobal(shown.pos)));
  }
  // An entry chosen from the menu runs its command.
  RunMenu([&] { QTest::keyClick(page.List(), Qt::Key_Menu); }, "Cu&t", "cache_control_menu");
  // The row count and the clipboard together show that Cut ran from the menu.
  EXPECT_EQ(2, page.List()->topLevelItemCount());
  EXPECT_EQ("a.example\n", QGuiApplication::clipboard()->text().toStdString());
}

TEST_F(CCachePropertyPageTest, AddPageAndPropertiesGoThroughTheDialog) {
  CCachePropertyPage& page = MakePage();
  ShowActive();
  // Fills the dialog once it is up and presses OK.
  const auto answer_dialog = [](const char* location) {
    // The dialog blocks its caller, so a timer looks for it every 10 ms. The timer is on the heap
    // because it must outlive this lambda's call.
    auto* poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, location] {
      auto* dialog = qobject_cast<CAddressPropertiesDlg*>(QApplication::activeModalWidget());
      if (dialog == nullptr) return;
      // Stopped before the click, so the dialog is answered once. The timer is deleted later
      // because this code runs inside its own signal.
      poll->stop();
      poll->deleteLater();
      if (location != nullptr) dialog->AddressField()->setText(QString::fromUtf8(location));
      // Index 5 is the sixth entry of the cache life table, 3600 seconds, which the rows below
      // show as "1 Hour".
      dialog->CacheLifeField()->setCurrentIndex(5);
      dialog->Buttons()->button(QDialogButtonBox::Ok)->click();
    });
    poll->start();
  };
  answer_dialog("new.example");
  // Alt+P is the mnemonic of the "Add &page..." button, so this also tests the keyboard way in.
  QTest::keyClick(&page, Qt::Key_P, Qt::AltModifier);
  ASSERT_TRUE(QTest::qWaitFor([&page] { return page.List()->topLevelItemCount() == 4; }));
  EXPECT_EQ("new.example", page.List()->topLevelItem(3)->text(0).toStdString());
  EXPECT_EQ("1 Hour", page.List()->topLevelItem(3)->text(2).toStdString());
  EXPECT_TRUE(page.IsModified());

  // Clears the mark left by the added row, so that the next check speaks for Properties alone.
  page.SetModified(false);
  Select(1);
  // A null location leaves the address as it is and changes only the cache life.
  answer_dialog(nullptr);
  page.Properties();
  EXPECT_EQ("1 Hour", page.List()->topLevelItem(1)->text(2).toStdString());
  EXPECT_TRUE(page.IsModified());
  // Nothing reaches the record before Apply.
  EXPECT_EQ((std::vector<std::string>{"c.example", "a.example", "b.example/path"}), Patterns());
  // Only now do the rows replace the record's rules, the added one last.
  page.OnApply();
  EXPECT_EQ((std::vector<std::string>{"c.example", "a.example", "b.example/path", "new.example"}),
            Patterns());
}

TEST_F(CCachePropertyPageTest, HoverHelpFollowsThePointer) {
  CCachePropertyPage& page = MakePage();
  page.show();
  QTreeWidget* list = page.List();
  const QRect row = list->visualItemRect(list->topLevelItem(0));
  const auto in_list = [&](int column) {
    // Five pixels past the column's left edge is well inside it, and asking the header keeps the
    // point right if the widths change.
    const int x = list->header()->sectionViewportPosition(column) + 5;
    return list->viewport()->mapTo(&page, QPoint(x, row.center().y()));
  };
  const struct {
    const char* name;
    QPoint pos;
    uint32_t help;
  } cases[] = {
      {"location column", in_list(0), 57663},
      {"exact column", in_list(1), 57658},
      {"cache life column", in_list(2), 57659},
      {"add page", page.AddButton()->geometry().center(), 57660},
      {"help box", page.HelpBox()->geometry().center(), 57661},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.help, page.HelpIdAt(c.pos));
  }
  // The help timer must run only while the page is active.
  page.SetActive(true);
  EXPECT_TRUE(page.IsHelpTimerRunning());
  page.SetActive(false);
  EXPECT_FALSE(page.IsHelpTimerRunning());
}

TEST_F(CCachePropertyPageTest, KeyboardReachesEveryControl) {
  CCachePropertyPage& page = MakePage();
  ShowActive();
  page.List()->setFocus();
  QTest::keyClick(page.List(), Qt::Key_Tab);
  EXPECT_EQ(page.AddButton(), QApplication::focusWidget());
  // Tab wraps from the button straight back to the list, so the help box takes no part in the
  // focus order.
  QTest::keyClick(page.AddButton(), Qt::Key_Tab);
  EXPECT_EQ(page.List(), QApplication::focusWidget());
  // Down selects the next row, as the menu needs.
  QTest::keyClick(page.List(), Qt::Key_Down);
  ASSERT_EQ(1, page.List()->selectedItems().size());
  EXPECT_EQ(page.List()->topLevelItem(1), page.List()->selectedItems().front());
}

// Lookups during write-backs used to find no rule between the emptying of
// the list and the last AddRule. The thread system runs here, so the rule
// list's own lock is real, as it is in the program.
class CCachePropertyPageRaceTest : public ThreadSystemFixture {};

TEST_F(CCachePropertyPageRaceTest, LookupsDuringWriteBacksNeverMissARule) {
  EnsureQApplicationForTesting();
  CRecordingPageContext record;
  record.m_preferences.Parse("one.example\xfftwo.example time=60\xffthree.example exct");
  CCachePropertyPage page(record.Context());
  page.InitialiseOnce();
  const struct {
    // The quick variant repeats the rebuild 200 times; with the real save inside the hold 20
    // rounds are run.
    int rounds;
    bool real_save;
  } runs[] = {{200, false}, {20, true}};
  for (const auto& run : runs) {
    SCOPED_TRACE(run.real_save ? "with the real save" : "rules rebuilt only");
    record.m_preferences.m_realSave = run.real_save;
    std::atomic<bool> stop{false};
    // These are declared before the thread because it refers to them until it is joined.
    std::atomic<int> misses{0};
    std::atomic<int> lookups{0};
    TestThreadHandle responder([&](CTestThread*) {
      // One URL per rule, so a list that is only partly refilled gives a miss: with just the first
      // rule back in, two of the three lookups fail.
      const char* urls[] = {"http://one.example/", "http://two.example/x", "http://three.example/"};
      while (!stop) {
        // The lookups take the same store lock as WriteBack. A miss would mean that the lock was
        // let go between RemoveAll and the last AddRule.
        record.LockStore();
        for (const char* url : urls) {
          if (!record.m_preferences.FindMatch(url, nullptr)) ++misses;
        }
        record.UnlockStore();
        ++lookups;
      }
    });
    for (int i = 0; i < run.rounds; ++i) page.WriteBack();
    // Without a minimum of lookups, zero misses could just mean that the thread hardly ran.
    EXPECT_TRUE(WaitUntil([&lookups] { return lookups >= 10; }));
    // The thread's loop ends only on this flag, so it must be set before the join.
    stop = true;
    ASSERT_TRUE(responder.Join());
    EXPECT_EQ(0, misses);
  }
}

TEST_F(CCachePropertyPageTest, PictureForPeopleToLookAt) {
  CCachePropertyPage& page = MakePage();
  page.show();
  // The sheet has a fixed size within 800x600 around its tabs.
  EXPECT_LE(page.minimumSizeHint().width(), 640);
  // A larger minimum would not fit in the sheet's fixed size.
  EXPECT_LE(page.minimumSizeHint().height(), 480);
  EXPECT_NE("", SaveWidgetPictureForTesting(&page, "cache_control_page"));
}

}  // namespace
