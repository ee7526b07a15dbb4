/*
 * Drives the settings tab as a user would, with keystrokes, clicks and focus moves, and checks the
 * fields, the preferences record and the message boxes that result. The fixture holds a recording
 * context that stands in for the rest of the program, and MakePage builds a page from whatever
 * that record holds at the moment. A test therefore changes the record or the cache file first,
 * calls MakePage next and reads the fields last. The record outlives the pages of one test, so a
 * loop over table rows starts from what the previous row stored unless it sets the values again.
 */
#include "app/ui/advanced_property_page.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <memory>
#include <string>

#include "app/ui/qt_test_util.h"
#include "app/ui/recording_page_context_test_util.h"
#include "app/ui/typed_spin_box.h"
#include "engine/cache/cache_database.h"
#include "platform/disk_space.h"

namespace {

// The 64-bit type keeps the size products from overflowing: 5000 MB is 5,242,880,000 bytes, more
// than 32 bits hold.
constexpr int64_t kMegabyte = 1 << 20;

// Owns the record, the simulated free space and the page, and replaces the last two at each
// MakePage call. A reference returned by an earlier MakePage is dangling after the next one.
class CAdvancedPropertyPageTest : public ::testing::Test {
 protected:
  // Qt widgets cannot be constructed without a QApplication, so it has to exist before the first
  // MakePage.
  CAdvancedPropertyPageTest() { EnsureQApplicationForTesting(); }

  // The page over the record as it is now, initialised, with `free_mb` free.
  CAdvancedPropertyPage& MakePage(int64_t free_mb = 500) {
    // The old page goes before the disk override it was measured under. The old override is then
    // dropped explicitly, because the assignment below would otherwise construct the new one while
    // the old one was still alive.
    m_page.reset();
    m_disk.reset();
    // A negative argument is passed on as exactly -1, the failure value, instead of being scaled
    // to -1,048,576 bytes.
    m_disk = std::make_unique<platform::ScopedDiskSpaceForTesting>(
        [free_mb](const char*) -> int64_t { return free_mb < 0 ? -1 : free_mb * kMegabyte; });
    // The size is set before initialisation, and the range of the cache size is fixed during it,
    // so later changes to the free space or the database file do not reach this page.
    m_page = std::make_unique<CAdvancedPropertyPage>(m_record.Context());
    m_page->resize(460, 400);
    m_page->InitialiseOnce();
    return *m_page;
  }

  // Shows the page as an active window, so that focus and mnemonics work.
  void ShowActive() { ASSERT_TRUE(ShowActiveForTesting(m_page.get())); }

  // Replaces the text by key events, so the field's own checks see each character; setting the
  // value directly would bypass them. The Backspace empties the field even when the new text is
  // empty, which is how the empty-field rows are made.
  static void Type(CTypedSpinBox* field, const QString& text) {
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, text);
  }

  // Members are destroyed in reverse order: the page first, then the disk override, then the
  // record whose context the page was given. Keep the page last.
  CRecordingPageContext m_record;
  std::unique_ptr<platform::ScopedDiskSpaceForTesting> m_disk;
  std::unique_ptr<CAdvancedPropertyPage> m_page;
};

// The rows fit a maximum of free plus database space, raised to at least 16, less 10, capped at
// 999. With 12 MB free and a 20 MB database that is 32 - 10 = 22; with no database 12 is raised to
// 16, giving 6. The label applies the floor of 16 to the free space alone, so it reads 16 in both
// rows.
TEST_F(CAdvancedPropertyPageTest, CacheSizeBoundCountsTheDatabaseFileAsFree) {
  const struct {
    int64_t free_mb;  // -1: the folder cannot be examined
    int64_t database_mb;
    const char* label;
    int maximum;
  } cases[] = {
      {12, 0, "Cache size (16 MB free):", 6},       {12, 20, "Cache size (16 MB free):", 22},
      {-1, 0, "Cache size (16 MB free):", 6},       {400, 600, "Cache size (400 MB free):", 990},
      {5000, 0, "Cache size (5000 MB free):", 999},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label + std::string(" database ") + std::to_string(c.database_mb));
    const std::string database = m_record.m_programFolder.Join(kCacheDatabaseName);
    platform::WriteFileForTesting(database, "");
    // Resizing needs an existing file, hence the write above. It sets the length without writing
    // up to 600 MB of content, and must come before MakePage, which measures the file.
    std::filesystem::resize_file(database, static_cast<uintmax_t>(c.database_mb * kMegabyte));
    CAdvancedPropertyPage& page = MakePage(c.free_mb);
    EXPECT_EQ(c.label, page.CacheSizeLabel()->text().toStdString());
    EXPECT_EQ(CAdvancedPropertyPage::kMinCacheMegabytes, page.CacheSizeField()->minimum());
    EXPECT_EQ(c.maximum, page.CacheSizeField()->maximum());
  }
}

// "1", "15" and "150" are accepted, and the fourth key is refused because 1500 exceeds 999.
TEST_F(CAdvancedPropertyPageTest, TypingPastTheMaximumKeepsThePreviousNumber) {
  CAdvancedPropertyPage& page = MakePage();
  Type(page.ImageSizeField(), QStringLiteral("1500"));
  EXPECT_EQ("150", page.ImageSizeField()->Typed().toStdString());
  EXPECT_TRUE(page.IsModified());
  // Below the minimum or empty stays as typed, past focus changes and Enter.
  Type(page.ImageSizeField(), QStringLiteral("3"));
  // A stock Qt spin box corrects an out-of-range text when editing ends. Here the "3" has to
  // survive, or ValidateFields would have nothing to report.
  QTest::keyClick(page.ImageSizeField(), Qt::Key_Return);
  page.CacheSizeField()->setFocus();
  EXPECT_EQ("3", page.ImageSizeField()->Typed().toStdString());
  // The arrows step inside the range.
  page.ImageSizeField()->stepBy(1);
  // The step starts from the minimum and not from the typed number: 3 is raised to 50, then 1 is
  // added. A step of 2000 from 51 stops at 999.
  EXPECT_EQ("51", page.ImageSizeField()->Typed().toStdString());
  page.ImageSizeField()->stepBy(2000);
  EXPECT_EQ("999", page.ImageSizeField()->Typed().toStdString());
}

// The upper bound of 490 in the expected text comes from MakePage's default of 500 MB free, less
// the 10 MB reserve, with no database file present.
TEST_F(CAdvancedPropertyPageTest, BadInputGetsTheBoxTheFocusAndNothingChanges) {
  enum Field { kCache, kImage, kPort };
  const struct {
    const char* name;
    const char* cache;
    const char* image;
    const char* port;
    const char* box;
    Field focus;
  } cases[] = {
      {"empty cache size", "", "100", "", "Please enter an integer between 5 and 490.", kCache},
      {"cache size 3", "3", "100", "", "Please enter an integer between 5 and 490.", kCache},
      {"image size 20", "10", "20", "", "Please enter an integer between 50 and 999.", kImage},
      {"empty image size", "10", "", "", "Please enter an integer between 50 and 999.", kImage},
      {"port 0", "10", "100", "0", "Please enter an integer between 1 and 65535.", kPort},
      {"port 70000", "10", "100", "70000", "Please enter an integer between 1 and 65535.", kPort},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No row types 7, so a cache size written to the record by mistake would show up below.
    m_record.m_preferences.m_databaseSize = 7 * kMegabyte;
    CAdvancedPropertyPage& page = MakePage();
    // A widget reports focus only in an active window, so the page has to be shown and activated
    // before the focus checks.
    ShowActive();
    page.UseProxyField()->setChecked(true);
    page.AddressField()->setText(QStringLiteral("proxy.example.com"));
    Type(page.CacheSizeField(), QString::fromUtf8(c.cache));
    Type(page.ImageSizeField(), QString::fromUtf8(c.image));
    // setText does not consult a validator, so 0 and 70000 reach ValidateFields whatever the field
    // would accept from the keyboard.
    page.PortField()->setText(QString::fromUtf8(c.port));
    m_record.m_boxes.Clear();
    const int saves = m_record.m_preferences.m_saves;

    // What the sheet does at OK: check every field, apply only when all pass.
    if (page.ValidateFields()) page.OnApply();
    // Asserted and not merely expected, because the next line indexes the first box.
    ASSERT_EQ(1u, m_record.m_boxes.Boxes().size());
    EXPECT_EQ(c.box, m_record.m_boxes.Boxes()[0].text);
    QWidget* const fields[] = {page.CacheSizeField(), page.ImageSizeField(), page.PortField()};
    // The focus may rest on an editor inside the field instead of on the field itself; both count.
    EXPECT_TRUE(fields[c.focus]->hasFocus() ||
                fields[c.focus]->isAncestorOf(QApplication::focusWidget()));

    // Default Settings stops at the same box.
    page.DefaultSettings();
    // The list was not cleared after the first check, so two means that Default Settings added
    // exactly one box. It saves the fields before resetting, so the unchanged save count shows
    // that it stopped ahead of that step.
    EXPECT_EQ(2u, m_record.m_boxes.Boxes().size());
    EXPECT_EQ(saves, m_record.m_preferences.m_saves);
    EXPECT_EQ(7 * kMegabyte, m_record.m_preferences.m_databaseSize);
    EXPECT_EQ("", std::string(m_record.m_preferences.m_networkProxy.c_str()));
  }
}

TEST_F(CAdvancedPropertyPageTest, SaveToPrefsConvertsToTheRecordsUnits) {
  const struct {
    const char* cache;
    const char* image;
    int minimum_entry;
    int dns_entry;
    bool ravelquist;
    bool use_proxy;
    const char* address;
    const char* port;
    uint32_t database_size;
    uint32_t image_size;
    uint32_t minimum_life;
    uint32_t dns_life;
    const char* network_proxy;
  } cases[] = {
      {"5", "50", 0, 0, false, false, "", "", 5 << 20, 50 << 10, 0, 120, ""},
      {"490", "999", 8, 6, true, true, "proxy.example.com", "8080", 490u << 20, 999 << 10, 604800,
       604800, "proxy.example.com:8080"},
      {"20", "100", 4, 1, true, true, "", "3128", 20 << 20, 100 << 10, 3600, 1800, ""},
      {"20", "100", 5, 3, false, true, "10.0.0.1", "", 20 << 20, 100 << 10, 14400, 14400,
       "10.0.0.1:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cache) + " " + c.network_proxy);
    // Each row after the first opens on the values the row before applied, so the fields are all
    // set again below, including the blank ones.
    CAdvancedPropertyPage& page = MakePage();
    page.UseProxyField()->setChecked(c.use_proxy);
    Type(page.CacheSizeField(), QString::fromUtf8(c.cache));
    Type(page.ImageSizeField(), QString::fromUtf8(c.image));
    page.MinimumLifeField()->setCurrentIndex(c.minimum_entry);
    page.DnsLifeField()->setCurrentIndex(c.dns_entry);
    page.RavelquistField()->setChecked(c.ravelquist);
    page.AddressField()->setText(QString::fromUtf8(c.address));
    page.PortField()->setText(QString::fromUtf8(c.port));
    ASSERT_TRUE(page.ValidateFields());
    const int saves = m_record.m_preferences.m_saves;
    page.OnApply();

    const CAppPreferences& record = m_record.m_preferences;
    EXPECT_EQ(c.database_size, record.m_databaseSize);
    EXPECT_EQ(c.image_size, record.m_maxImageSize);
    EXPECT_EQ(c.minimum_life, record.m_minimumCacheLife);
    EXPECT_EQ(c.dns_life, record.m_dnsCacheLife);
    EXPECT_EQ(c.ravelquist ? 1u : 0u, record.m_ravelquist);
    EXPECT_EQ(c.use_proxy ? 1u : 0u, record.m_useNetworkProxy);
    EXPECT_EQ(c.network_proxy, std::string(record.m_networkProxy.c_str()));
    EXPECT_EQ(saves + 1, m_record.m_preferences.m_saves);
    // The test calls OnApply without taking the lock, so zero unlocked saves shows that the save
    // takes the lock by itself.
    EXPECT_EQ(0, m_record.m_preferences.m_savesWithoutLock);
    EXPECT_FALSE(page.IsModified());
  }
}

// Checks the way from record to fields and back: an apply without any edit replaces a stored time
// with the time of the entry it selected.
TEST_F(CAdvancedPropertyPageTest, StoredValuesSelectAndShowTheirEntries) {
  const struct {
    uint32_t minimum_life;  // seconds, as stored
    uint32_t dns_life;
    uint32_t database_size;
    uint32_t image_size;
    const char* network_proxy;
    const char* minimum_shown;
    const char* dns_shown;
    const char* cache_shown;
    const char* image_shown;
    const char* address;
    const char* port;
    uint32_t minimum_saved;  // what an OK then stores
    uint32_t dns_saved;
  } cases[] = {
      // The built-in defaults.
      {3600, 86400, 10 << 20, 100 << 10, "", "1 Hour", "24 Hours", "10", "100", "", "", 3600,
       86400},
      // Between two entries: the next one up; past the last: the last.
      {61, 1861, 20 << 20, 64 << 10, "proxy.example.com:3128", "2 Minutes", "1 Hour", "20", "64",
       "proxy.example.com", "3128", 120, 3600},
      {0, 0, 10 << 20, 100 << 10, "proxy.example.com", "0 Minutes", "2 Minutes", "10", "100",
       "proxy.example.com", "80", 0, 120},
      {3 * 604800, 3 * 604800, 0, 10 << 20, "", "1 Week", "1 Week", "5", "999", "", "", 604800,
       604800},
  };
  // In the second row 1861 seconds is just over 31 minutes, past the 30-minute DNS entry, so "1
  // Hour" is shown and 3600 stored. A stored 0 has its own entry in the minimum-life list but
  // becomes 2 minutes in the DNS list, which starts there. In the last row a size of 0 shows as 5,
  // and 10 MB, which is 10240 KB, shows as 999. A proxy stored without a port shows port 80.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.minimum_shown);
    CAppPreferences& record = m_record.m_preferences;
    record.m_minimumCacheLife = c.minimum_life;
    record.m_dnsCacheLife = c.dns_life;
    record.m_databaseSize = c.database_size;
    record.m_maxImageSize = c.image_size;
    record.m_networkProxy = c.network_proxy;
    CAdvancedPropertyPage& page = MakePage();
    EXPECT_EQ(c.minimum_shown, page.MinimumLifeField()->currentText().toStdString());
    EXPECT_EQ(c.dns_shown, page.DnsLifeField()->currentText().toStdString());
    EXPECT_EQ(c.cache_shown, page.CacheSizeField()->Typed().toStdString());
    EXPECT_EQ(c.image_shown, page.ImageSizeField()->Typed().toStdString());
    EXPECT_EQ(c.address, page.AddressField()->text().toStdString());
    EXPECT_EQ(c.port, page.PortField()->text().toStdString());
    // Filling the fields from the record must not count as an edit, even where the shown value
    // differs from the stored one.
    EXPECT_FALSE(page.IsModified());
    ASSERT_TRUE(page.ValidateFields());
    page.OnApply();
    EXPECT_EQ(c.minimum_saved, record.m_minimumCacheLife);
    EXPECT_EQ(c.dns_saved, record.m_dnsCacheLife);
  }
}

TEST_F(CAdvancedPropertyPageTest, NetworkProxyCheckboxEnablesAddressAndPort) {
  CAdvancedPropertyPage& page = MakePage();
  EXPECT_FALSE(page.AddressField()->isEnabled());
  page.UseProxyField()->click();
  EXPECT_TRUE(page.AddressField()->isEnabled());
  EXPECT_TRUE(page.PortField()->isEnabled());
  EXPECT_TRUE(page.IsModified());
  // The address refuses what would break "address:port".
  page.AddressField()->setFocus();
  // Sent as keys because setText would skip the filtering. The checkbox click has to come first,
  // since a disabled field ignores key events. The space, the colon and the slash are dropped,
  // leaving "abcd".
  QTest::keyClicks(page.AddressField(), QStringLiteral("a b:c/d"));
  EXPECT_EQ("abcd", page.AddressField()->text().toStdString());
}

// Default Settings used to reset "Dont Cache" and so drop every per-URL rule.
TEST_F(CAdvancedPropertyPageTest, DefaultSettingsKeepsTheRulesAndSavesTheFieldsFirst) {
  // Three different sizes tell the sources apart: 42 MB is typed, 30 MB comes from the Defaults
  // key and 10 MB is the built-in default.
  CRegistrySettings defaults(CPreferences::kDefaultsKeyPath);
  defaults.SetULong("Database Size", 30 << 20);
  CAppPreferences& record = m_record.m_preferences;
  // The byte 0xff separates the rules. The literal is split after it because a hex escape takes
  // all hex digits that follow, and the "a" of "a.example" would become part of it.
  record.Parse(
      "b.example time=600\xff"
      "a.example exct");
  CAdvancedPropertyPage& page = MakePage();
  Type(page.CacheSizeField(), QStringLiteral("42"));
  const int holds = m_record.m_outerHolds;

  page.DefaultSettings();
  // The save and the reset share one outer hold, so no other holder of the lock can see the record
  // between the two steps.
  EXPECT_EQ(holds + 1, m_record.m_outerHolds);
  EXPECT_EQ(30u << 20, record.m_databaseSize);
  EXPECT_EQ("30", page.CacheSizeField()->Typed().toStdString());
  EXPECT_TRUE(page.IsModified());
  CStreamString rules;
  record.Format(&rules);
  EXPECT_EQ(
      "b.example time=600\xff"
      "a.example exct",
      std::string(rules.c_str()));
  // The record keeps the rules both parsed and as text. The two must still agree after the reset,
  // or a later save could store something other than the rules in force.
  EXPECT_EQ(rules, record.m_dontCache);
  // The page's values were saved before the reset; the defaults are not yet.
  CAppPreferences stored;
  stored.Load();
  EXPECT_EQ(42u << 20, stored.m_databaseSize);
  // Cancel only hides the sheet: the rules stay in force with the defaults.
  URLRuleMatch match;
  ASSERT_TRUE(record.FindMatch("http://b.example/page", &match));
  EXPECT_EQ(600, match.time);
}

TEST_F(CAdvancedPropertyPageTest, PurgeAsksAndPurgesOnlyOnOk) {
  const struct {
    BoxAnswer answer;
    int purges;
  } cases[] = {{BoxAnswer::kCancel, 0}, {BoxAnswer::kOk, 1}};
  for (const auto& c : cases) {
    CAdvancedPropertyPage& page = MakePage();
    m_record.m_boxes.Clear();
    m_record.m_purges = 0;
    // The answer is set before the click because the question is asked and answered while the
    // click is being handled.
    m_record.m_boxes.Answer(c.answer);
    page.PurgeButton()->click();
    ASSERT_EQ(1u, m_record.m_boxes.Boxes().size());
    EXPECT_EQ(BoxButtons::kOkCancel, m_record.m_boxes.Boxes()[0].buttons);
    EXPECT_EQ(
        "This operation can not be reversed.  If you select OK, you will erase the contents of the "
        "Vorn Tallick cache.",
        m_record.m_boxes.Boxes()[0].text);
    EXPECT_EQ(c.purges, m_record.m_purges);
  }
}

TEST_F(CAdvancedPropertyPageTest, HoverHelpFollowsThePointer) {
  CAdvancedPropertyPage& page = MakePage();
  // Showing the page lays out its children, so the positions computed below are final.
  page.show();
  // The fields may sit inside group boxes, so their centres are mapped to the page coordinates
  // that HelpIdAt expects.
  const auto centre = [&page](QWidget* widget) {
    return widget->mapTo(&page, widget->rect().center());
  };
  const auto* general = page.GeneralGroup();
  // A row's label and field share one text, as the two cache size cases show. The point 2 pixels
  // inside the general group's corner lies outside its rows and gets the group's own text.
  const struct {
    const char* name;
    QPoint pos;
    uint32_t help;
  } cases[] = {
      {"cache size label", centre(page.CacheSizeLabel()), 197},
      {"cache size field", centre(page.CacheSizeField()), 197},
      {"image size field", centre(page.ImageSizeField()), 198},
      {"minimum life", centre(page.MinimumLifeField()), 199},
      {"dns life", centre(page.DnsLifeField()), 200},
      {"default settings", centre(page.DefaultsButton()), 201},
      {"purge", centre(page.PurgeButton()), 211},
      {"general group's corner", general->mapTo(&page, QPoint(2, 2)), 194},
      {"ravelquist", centre(page.RavelquistField()), 195},
      {"proxy address", centre(page.AddressField()), 196},
      {"help box", centre(page.HelpBox()), 202},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.help, page.HelpIdAt(c.pos));
  }
  // The help timer runs only while the page is current and the sheet shown.
  page.SetActive(true);
  // The two conditions are switched off in turn while the other holds: first the sheet is hidden
  // with the page current, then the page is left with the sheet shown.
  EXPECT_TRUE(page.IsHelpTimerRunning());
  page.SetSheetVisible(false);
  EXPECT_FALSE(page.IsHelpTimerRunning());
  page.SetSheetVisible(true);
  page.SetActive(false);
  EXPECT_FALSE(page.IsHelpTimerRunning());
}

TEST_F(CAdvancedPropertyPageTest, KeyboardReachesEveryControl) {
  CAdvancedPropertyPage& page = MakePage();
  // Tab skips disabled widgets, so the proxy must be on for the address and the port to be
  // reached.
  page.UseProxyField()->setChecked(true);
  ShowActive();
  page.CacheSizeField()->setFocus();
  // Starts with the field after the focused one and ends with the cache size, so the last step
  // also checks that the order wraps round.
  QWidget* const tab_order[] = {
      page.ImageSizeField(), page.MinimumLifeField(), page.DnsLifeField(), page.RavelquistField(),
      page.UseProxyField(),  page.AddressField(),     page.PortField(),    page.DefaultsButton(),
      page.PurgeButton(),    page.CacheSizeField()};
  for (QWidget* expected : tab_order) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_TRUE(expected == QApplication::focusWidget() ||
                expected->isAncestorOf(QApplication::focusWidget()))
        << expected->metaObject()->className();
  }
  // The mnemonics press the buttons.
  m_record.m_boxes.Clear();
  // Cancel lets the Purge mnemonic be seen through its box without a purge.
  m_record.m_boxes.Answer(BoxAnswer::kCancel);
  // (A mnemonic animates the click, which lands a moment later.)
  QTest::keyClick(&page, Qt::Key_P, Qt::AltModifier);
  EXPECT_TRUE(QTest::qWaitFor([this] { return m_record.m_boxes.Boxes().size() == 1; }));
  // Cleared so that the wait below can end only through what Alt+D does; Default Settings leaves
  // the page modified.
  page.SetModified(false);
  QTest::keyClick(&page, Qt::Key_D, Qt::AltModifier);
  EXPECT_TRUE(QTest::qWaitFor([&page] { return page.IsModified(); }));
}

// Nothing compares the picture's content. The test checks the page's minimum size and that saving
// gave a non-empty result; the proxy is set beforehand so that its fields appear filled and
// enabled.
TEST_F(CAdvancedPropertyPageTest, PictureForPeopleToLookAt) {
  m_record.m_preferences.m_networkProxy = "proxy.example.com:3128";
  m_record.m_preferences.m_useNetworkProxy = 1;
  CAdvancedPropertyPage& page = MakePage(1234);
  page.show();
  // The sheet has a fixed size within 800x600 around its tabs.
  EXPECT_LE(page.minimumSizeHint().width(), 640);
  EXPECT_LE(page.minimumSizeHint().height(), 480);
  EXPECT_NE("", SaveWidgetPictureForTesting(&page, "advanced_page"));
}

}  // namespace
