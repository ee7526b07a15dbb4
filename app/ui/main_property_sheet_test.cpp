/*
 * Drives a real settings sheet by clicks, keys and direct calls, then compares what happened with
 * an exact list of strings. The fixture's context and host callbacks and its recording pages
 * append to one shared log, so the order of page calls, locking, engine restart and hiding is
 * checked in a single comparison. Most tests make the sheet, visit each tab so that the pages are
 * initialised, clear the log, act and compare. Message boxes go to a recorder, which can also run
 * a hook while a box is up. Where real threads compete, the logging lock is replaced by the real
 * store lock.
 */
#include "app/ui/main_property_sheet.h"

#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/app_preferences.h"
#include "app/message_box_recorder_test_util.h"
#include "app/ui/qt_test_util.h"
#include "app/ui/resume_watcher.h"
#include "foundation/registry_key.h"
#include "foundation/store_lock.h"
#include "platform/file_faults.h"
#include "platform/test_folders.h"

namespace {

using Log = std::vector<std::string>;

// A page that records the sheet's calls into the shared log; its one field
// is valid unless the test says otherwise.
class CRecordingPage final : public CPropertyPage {
 public:
  // The log is borrowed and shared by the six pages. The field is a child of the page, so Qt
  // deletes it together with the page.
  CRecordingPage(const CPageContext& context, QWidget* parent, int index, Log* log)
      : CPropertyPage(context, parent), m_index(index), m_log(log), m_field(new QLineEdit(this)) {}

  void OnInitDialog() override { Record("init"); }
  // Records before it judges, so a failed check appears in the log too. Qt remembers setFocus even
  // for a page whose tab is not current, which is why a test can ask the page's focusWidget()
  // afterwards.
  bool ValidateFields() override {
    Record("validate");
    if (m_valid) return true;
    ShowAppMessage(*Context().boxes, "bad field " + std::to_string(m_index));
    m_field->setFocus();
    return false;
  }
  // The entry is written before the hook runs, so a hook that throws still leaves its trace. The
  // modified mark is not cleared here: when Apply goes grey after a success, the sheet or the
  // page's base class has done it.
  void OnApply() override {
    Record("apply");
    if (m_apply) m_apply();
  }

  // Entries have the form "apply 2": the call, a space, the page's tab index.
  void Record(const std::string& what) { m_log->push_back(what + " " + std::to_string(m_index)); }

  int m_index;
  Log* m_log;
  QLineEdit* m_field;
  bool m_valid = true;
  // Optional work for OnApply; the sheet runs it while it holds the store lock.
  std::function<void()> m_apply;
};

// The sheet copies the context and the host when it is made, so a test that wants other callbacks
// must set them before MakeSheet.
class CMainPropertySheetTest : public ::testing::Test {
 protected:
  // The application object must exist before the first widget is made. The callbacks capture this
  // fixture, which outlives the sheets because each one is a local of a test body.
  CMainPropertySheetTest() {
    EnsureQApplicationForTesting();
    m_context.preferences = &m_preferences;
    m_context.boxes = &m_boxes;
    m_context.open_url = [this](const std::string& target) { m_log.push_back("open " + target); };
    // Only a counter and a log entry, no real lock: enough to prove order and pairing while a
    // single thread is at work.
    m_context.lock_store = [this] {
      ++m_lockDepth;
      m_log.push_back("lock");
    };
    m_context.unlock_store = [this] {
      --m_lockDepth;
      m_log.push_back("unlock");
    };
    m_host.restart_engine = [this] {
      // A restart without the lock gets a text that no expected list contains, so the comparison
      // fails by itself.
      m_log.push_back(m_lockDepth > 0 ? "restart" : "restart unlocked");
    };
    m_host.quit_after_fatal = [this] { m_log.push_back("quit"); };
    m_host.sheet_hidden = [this] { m_log.push_back("hidden"); };
  }

  // The sheet owns the pages it gets from here; m_pages keeps borrowed pointers so that a test can
  // reach inside them.
  CMainPropertySheet::PageFactory Factory() {
    return [this](const CPageContext& context, QWidget* parent) {
      std::vector<CPropertyPage*> pages;
      for (int i = 0; i < CMainPropertySheet::kPageCount; ++i) {
        auto* page = new CRecordingPage(context, parent, i, &m_log);
        m_pages.push_back(page);
        pages.push_back(page);
      }
      return pages;
    };
  }

  // Forgets the pages of an earlier sheet, which may be deleted already, before the factory fills
  // the list again. Making the sheet also initialises the selected page, so the log gains an
  // "init" entry here.
  std::unique_ptr<CMainPropertySheet> MakeSheet() {
    m_pages.clear();
    return std::make_unique<CMainPropertySheet>(m_context, m_host, Factory());
  }

  // Every tab made current once, the sheet shown, the log cleared.
  void ShowAllPages(CMainPropertySheet& sheet) {
    // A page is initialised only when its tab becomes current, hence the walk over all six. The
    // log is cleared last, because the walk itself writes "init" entries.
    for (int i = 0; i < CMainPropertySheet::kPageCount; ++i) sheet.SelectPage(i);
    sheet.SelectPage(0);
    sheet.BringToFront();
    m_log.clear();
  }

  // Goes through the button's own mouse handling, so a disabled button does nothing. A test must
  // mark some page modified before it clicks Apply.
  void Click(CMainPropertySheet& sheet, QDialogButtonBox::StandardButton button) {
    QTest::mouseClick(sheet.Button(button), Qt::LeftButton);
  }

  // Declared first, so the test registry is in place before the preferences are built and goes
  // away after them.
  platform::ScopedRegistryForTesting m_registry;
  CAppPreferences m_preferences;
  CMessageBoxRecorder m_boxes;
  CPageContext m_context;
  CSheetHost m_host;
  Log m_log;
  // Above zero while the sheet holds the store lock; back at 0 once each lock has had its unlock.
  int m_lockDepth = 0;
  std::vector<CRecordingPage*> m_pages;
};

// Checks run in tab order, 0 to 5, before the lock is taken. Applying runs 2, 1, 4, 3, which is
// Advanced, Search, News, Cache Control. Pages 0 and 5 are checked but never applied.
const Log kAppliedInOrder = {"validate 0", "validate 1", "validate 2", "validate 3",
                             "validate 4", "validate 5", "lock",       "apply 2",
                             "apply 1",    "apply 4",    "apply 3",    "unlock"};

TEST_F(CMainPropertySheetTest, HasSixTabsAndFourButtons) {
  auto sheet = MakeSheet();
  // Spelled out instead of read from kPageTitles, so a change to the sheet's own table is noticed.
  // Index 1, kSearchPage in the enum, is titled "FindCache".
  const char* const titles[] = {"Statistics",    "FindCache", "Advanced",
                                "Cache Control", "News",      "Info"};
  ASSERT_EQ(6, sheet->Tabs()->count());
  for (int i = 0; i < 6; ++i) EXPECT_EQ(QString(titles[i]), sheet->Tabs()->tabText(i));
  for (auto button : {QDialogButtonBox::Ok, QDialogButtonBox::Cancel, QDialogButtonBox::Apply,
                      QDialogButtonBox::Help}) {
    EXPECT_NE(nullptr, sheet->Button(button));
  }
  EXPECT_TRUE(sheet->Button(QDialogButtonBox::Ok)->isDefault());
  EXPECT_FALSE(sheet->Button(QDialogButtonBox::Apply)->isEnabled());
  EXPECT_FALSE(sheet->isModal());
  EXPECT_EQ(QString("Brimwater Vorn Tallick"), sheet->windowTitle());
  EXPECT_FALSE(sheet->windowIcon().isNull());
  EXPECT_LE(sheet->width(), 800);
  EXPECT_LE(sheet->height(), 600);
}

TEST_F(CMainPropertySheetTest, OkAppliesAdvancedSearchNewsCacheControlThenHides) {
  auto sheet = MakeSheet();
  ShowAllPages(*sheet);
  Click(*sheet, QDialogButtonBox::Ok);
  Log expected = kAppliedInOrder;
  // Comes after "unlock": the sheet hides only when the store lock has been released.
  expected.push_back("hidden");
  EXPECT_EQ(expected, m_log);
  EXPECT_FALSE(sheet->isVisible());
  EXPECT_TRUE(m_boxes.Boxes().empty());
}

TEST_F(CMainPropertySheetTest, InvalidFieldGetsItsBoxAndFocusAndNothingIsApplied) {
  // Regression: OK applied every page after a failed check of one, and
  // Apply checked nothing.
  auto sheet = MakeSheet();
  ShowAllPages(*sheet);
  // Pages 0 and 1 pass and page 2 fails, so pages 3 to 5 are not even asked and no "lock" entry
  // appears.
  m_pages[2]->m_valid = false;
  for (auto button : {QDialogButtonBox::Ok, QDialogButtonBox::Apply}) {
    SCOPED_TRACE(button == QDialogButtonBox::Ok ? "OK" : "Apply");
    m_log.clear();
    m_boxes.Clear();
    // The OK round leaves tab 2 current. Without going back to tab 0, the check of the current tab
    // in the Apply round would pass without the sheet doing anything.
    sheet->SelectPage(0);
    m_log.clear();
    // Apply is disabled while no page is modified, and the click would be lost.
    if (button == QDialogButtonBox::Apply) m_pages[2]->SetModified(true);
    Click(*sheet, button);
    const Log expected = {"validate 0", "validate 1", "validate 2"};
    EXPECT_EQ(expected, m_log);
    ASSERT_EQ(1u, m_boxes.Boxes().size());
    EXPECT_EQ("bad field 2", m_boxes.Boxes()[0].text);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(2, sheet->Tabs()->currentIndex());
    // Asks the page and not the application for the focus, so the result does not depend on the
    // window being active.
    EXPECT_EQ(m_pages[2]->m_field, m_pages[2]->focusWidget());
  }
  // Mended, the same press applies.
  m_pages[2]->m_valid = true;
  m_log.clear();
  // The failed Apply left page 2 modified, so the button is still enabled for this click.
  Click(*sheet, QDialogButtonBox::Apply);
  EXPECT_EQ(kAppliedInOrder, m_log);
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_FALSE(sheet->Button(QDialogButtonBox::Apply)->isEnabled());
}

TEST_F(CMainPropertySheetTest, CancelAndEscapeOnlyHide) {
  auto sheet = MakeSheet();
  ShowAllPages(*sheet);
  Click(*sheet, QDialogButtonBox::Cancel);
  // One entry exactly: no check, no lock, and the hidden callback called a single time.
  EXPECT_EQ(Log{"hidden"}, m_log);
  EXPECT_FALSE(sheet->isVisible());
  sheet->BringToFront();
  m_log.clear();
  QTest::keyClick(sheet.get(), Qt::Key_Escape);
  EXPECT_EQ(Log{"hidden"}, m_log);
  EXPECT_FALSE(sheet->isVisible());
}

TEST_F(CMainPropertySheetTest, ClosingTheWindowIsOk) {
  auto sheet = MakeSheet();
  ShowAllPages(*sheet);
  m_pages[4]->m_valid = false;
  // QWidget::close() answers false when the close event was refused, here because page 4 failed
  // its check.
  EXPECT_FALSE(sheet->close());
  EXPECT_TRUE(sheet->isVisible());  // an invalid field keeps it open
  m_pages[4]->m_valid = true;
  // Drops the entries of the refused attempt, which ran the checks up to page 4.
  m_log.clear();
  sheet->close();
  Log expected = kAppliedInOrder;
  expected.push_back("hidden");
  EXPECT_EQ(expected, m_log);
  EXPECT_FALSE(sheet->isVisible());
  EXPECT_FALSE(QApplication::closingDown());  // the program outlives the closed sheet
}

TEST_F(CMainPropertySheetTest, EnterIsOkAndCtrlTabIsTheNextTab) {
  auto sheet = MakeSheet();
  ShowAllPages(*sheet);
  // The key is sent to the tab widget, which moves from tab 0 to tab 1.
  QTest::keyClick(sheet->Tabs(), Qt::Key_Tab, Qt::ControlModifier);
  EXPECT_EQ(1, sheet->Tabs()->currentIndex());
  m_log.clear();
  // Sent to the sheet itself, with tab 1 current: the pages are checked and applied in the same
  // order whichever tab is showing.
  QTest::keyClick(sheet.get(), Qt::Key_Return);
  Log expected = kAppliedInOrder;
  expected.push_back("hidden");
  EXPECT_EQ(expected, m_log);
}

TEST_F(CMainPropertySheetTest, ActivePageSelectsAndInitialisesOnlyThatPage) {
  struct Case {
    int stored;
    int selected;
  };
  // Valid values are 0 to 5. Both -1 and 6, the first value past the last page, fall back to page
  // 0.
  for (const Case c : {Case{-1, 0}, Case{0, 0}, Case{3, 3}, Case{5, 5}, Case{6, 0}}) {
    SCOPED_TRACE(c.stored);
    m_preferences.m_activePage = c.stored;
    // Cleared before the sheet is made, not after, because the "init" entry written during
    // construction is what this test looks for.
    m_log.clear();
    auto sheet = MakeSheet();
    EXPECT_EQ(c.selected, sheet->Tabs()->currentIndex());
    EXPECT_EQ(Log{"init " + std::to_string(c.selected)}, m_log);  // hidden, yet initialised
    for (int i = 0; i < 6; ++i) EXPECT_EQ(i == c.selected, m_pages[i]->IsInitialised()) << i;
  }
}

TEST_F(CMainPropertySheetTest, PagesNeverShownAreNeitherInitialisedNorApplied) {
  // No fault is requested; the injector serves only to count file calls on paths that match the
  // filter.
  platform::FileFaultInjector faults;
  faults.SetPathFilter(".reg");
  auto sheet = MakeSheet();
  sheet->BringToFront();
  m_log.clear();
  Click(*sheet, QDialogButtonBox::Ok);
  // Only page 0 is initialised, and it is not among the applied pages. The lock is still taken and
  // released around nothing.
  const Log expected = {"validate 0", "lock", "unlock", "hidden"};
  EXPECT_EQ(expected, m_log);
  EXPECT_EQ(0, faults.CallCount(platform::FileFaultInjector::kRename));  // nothing written
  // Showing the Advanced page initialises it once; only it is applied.
  sheet->SelectPage(2);
  sheet->SelectPage(0);
  sheet->SelectPage(2);
  m_log.clear();
  Click(*sheet, QDialogButtonBox::Ok);
  // Page 2 now joins both the checks and the applying. Pages 1, 3 and 4 have a place in the apply
  // order but are skipped, as they were never shown.
  const Log advanced = {"validate 0", "validate 2", "lock", "apply 2", "unlock", "hidden"};
  EXPECT_EQ(advanced, m_log);
}

TEST_F(CMainPropertySheetTest, ApplyIsEnabledWhileSomePageIsModified) {
  auto sheet = MakeSheet();
  ShowAllPages(*sheet);
  QPushButton* apply = sheet->Button(QDialogButtonBox::Apply);
  // Two pages are marked so that clearing one must leave the button enabled: its state follows all
  // the pages, not the latest change.
  m_pages[3]->SetModified(true);
  m_pages[1]->SetModified(true);
  EXPECT_TRUE(apply->isEnabled());
  m_pages[3]->SetModified(false);
  EXPECT_TRUE(apply->isEnabled());
  m_pages[1]->SetModified(false);
  EXPECT_FALSE(apply->isEnabled());
}

TEST_F(CMainPropertySheetTest, HelpAndF1OpenTheHelpPageOfTheInstalledFolder) {
  CRegistryKey app_paths(
      "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Vorn Tallick.exe",
      HKEY_LOCAL_MACHINE, 1);
  // The help page's path is built from this folder: "/opt/vorn" gives
  // "/opt/vorn/Help/VornTallick.html".
  ASSERT_TRUE(app_paths.SetString("Path", "/opt/vorn"));
  auto sheet = MakeSheet();
  sheet->BringToFront();
  m_log.clear();
  Click(*sheet, QDialogButtonBox::Help);
  QTest::keyClick(sheet.get(), Qt::Key_F1);
  // The fixture's context has no show_help; the one called here was filled in by the sheet in its
  // own copy.
  sheet->Context().show_help();
  const Log expected = {"open /opt/vorn/Help/VornTallick.html",
                        "open /opt/vorn/Help/VornTallick.html",
                        "open /opt/vorn/Help/VornTallick.html"};
  EXPECT_EQ(expected, m_log);
}

TEST_F(CMainPropertySheetTest, EngineEventsShowTheirBoxUnderTheStoreLock) {
  struct EventCase {
    int code;
    const char* text;
    bool restart;
    bool quit;
  };
  // Shared by codes 0 and 5 and by 99, which stands for the unknown codes. These three also expect
  // "quit".
  const char* const fatal =
      "Vorn Tallick has encountered an error from which it can't recover and will now exit. Please "
      "restart Vorn Tallick from the Start menu.";
  const EventCase cases[] = {
      {0, fatal, false, true},
      {1,
       "Vorn Tallick has nearly exhausted all available memory. Please quit and then re-open the "
       "application.",
       false, false},
      {2,
       "The hard disk is full. Please quit, create some free disk space, and then re-open the "
       "application.",
       true, false},
      {3,
       "Vorn Tallick has detected that the URL cache is in an inconsistent state. The cache will "
       "be "
       "deleted.",
       false, false},
      {4,
       "Vorn Tallick encountered an error opening a network socket. Please activate TCP/IP "
       "networking "
       "and launch Vorn Tallick from the Windows Start menu.",
       false, false},
      {5, fatal, false, true},
      {99, fatal, false, true},
  };
  auto sheet = MakeSheet();
  // Runs while the box is up, the one moment at which lock and visibility can be seen from inside
  // the event. The hook stays in place for all the cases.
  m_boxes.WhileShown([this, &sheet](const BoxRequest&) {
    m_log.push_back(m_lockDepth > 0 ? "box locked" : "box unlocked");
    m_log.push_back(sheet->isVisible() ? "shown" : "not shown");
  });
  for (const EventCase& c : cases) {
    SCOPED_TRACE(c.code);
    // The previous case leaves the sheet shown. Hiding it makes "shown" prove that this event
    // brought it forward; the "hidden" entry this writes is cleared next.
    sheet->HideSheet();
    m_log.clear();
    m_boxes.Clear();
    EXPECT_TRUE(sheet->OnEngineError(c.code));
    // Code 2, for example, gives lock, restart, box locked, shown, unlock; code 0 gives lock, box
    // locked, shown, quit, unlock. Quitting happens with the lock still held.
    Log expected = {"lock"};
    if (c.restart) expected.push_back("restart");
    expected.push_back("box locked");
    expected.push_back("shown");
    if (c.quit) expected.push_back("quit");
    expected.push_back("unlock");
    EXPECT_EQ(expected, m_log);
    ASSERT_EQ(1u, m_boxes.Boxes().size());
    const BoxRequest& box = m_boxes.Boxes()[0];
    EXPECT_EQ(c.text, box.text);
    EXPECT_EQ("Vorn Tallick", box.caption);
    EXPECT_EQ(BoxIcon::kWarning, box.icon);
    EXPECT_EQ(BoxButtons::kOk, box.buttons);
    EXPECT_TRUE(sheet->isVisible());  // brought forward from hidden, and left shown
  }
}

TEST_F(CMainPropertySheetTest, StoreThreadWaitsUntilTheEngineBoxIsAnswered) {
  // The engine stands still while its box is up.
  m_context.lock_store = [] { StoreLock().Lock(); };
  m_context.unlock_store = [] { StoreLock().Unlock(); };
  auto sheet = MakeSheet();
  std::atomic<bool> got_lock{false};
  std::thread store_thread;
  m_boxes.WhileShown([&](const BoxRequest&) {
    // Started inside the hook, when the sheet already holds the lock, so this thread cannot get it
    // first.
    store_thread = std::thread([&got_lock] {
      StoreLock().Lock();
      got_lock = true;
      StoreLock().Unlock();
    });
    while (StoreLock().WaitingCountForTesting() == 0) std::this_thread::yield();
    // The wait above lasts until the thread is queued on the lock. Without it, false could merely
    // mean that the thread had not started yet.
    EXPECT_FALSE(got_lock.load());  // queued behind the box
  });
  sheet->OnEngineError(3);
  // Joined only after OnEngineError has returned and released the lock. Joining inside the hook
  // would never end, as the thread waits for the lock that the box holds.
  store_thread.join();
  EXPECT_TRUE(got_lock.load());
}

TEST_F(CMainPropertySheetTest, ResumeRestartsTheEngineUnderTheLockSleepDoesNothing) {
  auto sheet = MakeSheet();
  // Declared after the sheet and so destroyed before it: its callback never refers to a sheet that
  // is gone.
  CResumeWatcher watcher([&sheet](bool sleeping) { sheet->OnPrepareForSleep(sleeping); });
  m_log.clear();
  watcher.OnPrepareForSleep(true);
  EXPECT_TRUE(m_log.empty());
  watcher.OnPrepareForSleep(false);
  const Log expected = {"lock", "restart", "unlock"};
  EXPECT_EQ(expected, m_log);
}

TEST_F(CMainPropertySheetTest, NewsIconSetAndClearedEachTwice) {
  auto sheet = MakeSheet();
  EXPECT_TRUE(sheet->Tabs()->tabIcon(4).isNull());
  sheet->SetNewsTabIcon();
  // The second call must change nothing, and the same goes for clearing twice.
  sheet->SetNewsTabIcon();
  EXPECT_FALSE(sheet->Tabs()->tabIcon(4).isNull());
  for (int i = 0; i < 6; ++i) {
    if (i != 4) {
      EXPECT_TRUE(sheet->Tabs()->tabIcon(i).isNull()) << i;
    }
  }
  sheet->ClearNewsTabIcon();
  sheet->ClearNewsTabIcon();
  EXPECT_TRUE(sheet->Tabs()->tabIcon(4).isNull());
  // The pages reach the same through their context.
  sheet->Context().set_news_icon(true);
  // set_news_icon was filled in by the sheet, so a page can reach the News tab's icon without
  // knowing the sheet.
  EXPECT_FALSE(sheet->Tabs()->tabIcon(4).isNull());
  sheet->Context().set_news_icon(false);
  EXPECT_TRUE(sheet->Tabs()->tabIcon(4).isNull());
}

TEST_F(CMainPropertySheetTest, ExceptionFromAPageIsShownAndGoesNoFurther) {
  auto sheet = MakeSheet();
  ShowAllPages(*sheet);
  // Page 1 is applied second, after page 2, so the exception leaves from the middle of the store
  // lock's hold.
  m_pages[1]->m_apply = [] { throw std::runtime_error("the page failed"); };
  Click(*sheet, QDialogButtonBox::Ok);
  ASSERT_EQ(1u, m_boxes.Boxes().size());
  EXPECT_EQ("the page failed", m_boxes.Boxes()[0].text);
  EXPECT_EQ("Vorn Tallick", m_boxes.Boxes()[0].caption);
  EXPECT_EQ(0, m_lockDepth);  // released on the way out
  // A failed OK does not hide the sheet.
  EXPECT_TRUE(sheet->isVisible());
}

// The race: a store thread reads the record and looks a rule up while OK
// applies; the pages change the record and rebuild the rules under the
// store lock. No lookup may ever miss the rule.
class CMainPropertySheetRaceTest : public CMainPropertySheetTest {
 protected:
  // Applies the pages `rounds` times on this thread while a second thread keeps reading the
  // record. With `save`, each page also writes the preferences out.
  void Run(int rounds, bool save) {
    m_context.lock_store = [] { StoreLock().Lock(); };
    m_context.unlock_store = [] { StoreLock().Unlock(); };
    CURLRuleList rules;
    rules.AddRule(new CURLRule("rule.example", 600, false));
    CStreamString text;
    rules.Format(&text);
    // Puts the rule into the record before the reader starts, so even its first lookup must find
    // it.
    m_preferences.Parse(text.c_str());
    auto sheet = MakeSheet();
    ShowAllPages(*sheet);
    for (CRecordingPage* page : m_pages) {
      // Each page gets the hook, but OK applies only four of them, so the image size grows by 4 a
      // round: by 800 over 200 rounds. The captured text is declared before the sheet and outlives
      // the pages.
      page->m_apply = [this, &text, save] {
        m_preferences.m_maxImageSize = m_preferences.m_maxImageSize + 1;
        m_preferences.m_networkProxy = "proxy.example:3128";
        // Between RemoveAll and Parse the record has no rules. Only the store lock keeps the
        // reader from looking in that gap.
        m_preferences.RemoveAll();
        m_preferences.Parse(text.c_str());
        if (save) m_preferences.Save();
      };
    }
    std::atomic<bool> stop{false};
    std::atomic<int> misses{0};
    std::atomic<int> lookups{0};
    std::thread store_thread([&] {
      while (!stop.load()) {
        // One hold covers all three reads, so they belong to the same state of the record.
        StoreLock().Lock();
        const uint32_t size = m_preferences.m_maxImageSize;
        const std::string proxy(m_preferences.m_networkProxy.View());
        if (!m_preferences.FindMatch("http://rule.example/page.html", nullptr) || size == 0)
          ++misses;
        ++lookups;
        StoreLock().Unlock();
        std::this_thread::yield();
      }
    });
    for (int i = 0; i < rounds; ++i) {
      // The previous OK hid the sheet, so it is shown again for the next round.
      sheet->BringToFront();
      ASSERT_TRUE(sheet->OnOK());
      m_log.clear();
    }
    // At least one lookup after the last round.
    const int seen = lookups.load();
    while (lookups.load() == seen) std::this_thread::yield();
    // Set after the wait for one more lookup. The join then comes before the counters and other
    // locals used by the thread go out of scope.
    stop = true;
    store_thread.join();
    EXPECT_EQ(0, misses.load());
  }
};

TEST_F(CMainPropertySheetRaceTest, TwoHundredOkRoundsNeverShowAHalfAppliedRecord) {
  Run(200, false);
}

TEST_F(CMainPropertySheetRaceTest, TwentyOkRoundsWithTheRealSave) {
  Run(20, true);
  // A second object that shares nothing with the first: what it finds must have come from the
  // stored settings.
  CAppPreferences loaded;
  loaded.Load();
  EXPECT_EQ("proxy.example:3128", std::string(loaded.m_networkProxy.View()));
  EXPECT_TRUE(loaded.FindMatch("http://rule.example/page.html", nullptr));
}

TEST_F(CMainPropertySheetTest, LookOfTheSheetWithTheNewsIcon) {
  auto sheet = MakeSheet();
  sheet->SetNewsTabIcon();
  // Makes the News tab current for the picture. The pages are the recording ones, so its body
  // holds a single empty field.
  sheet->SelectPage(4);
  sheet->BringToFront();
  EXPECT_NE("", SaveWidgetPictureForTesting(sheet.get(), "sheet_news_icon"));
}

}  // namespace
