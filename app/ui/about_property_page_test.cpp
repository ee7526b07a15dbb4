/*
 * Exercises the Info page as a real widget: its link buttons and its scrolling credits. The
 * fixture's open_url callback collects addresses in m_opened, so no browser is involved. One test
 * replaces the address strings with recognisable ones and clicks each button; the other moves the
 * page through tab and sheet states and reads the scroller's timer and offset.
 */
#include "app/ui/about_property_page.h"

#include <gtest/gtest.h>

#include <QTest>
#include <string>
#include <vector>

#include "app/ui/program_pictures.h"
#include "app/ui/qt_test_util.h"
#include "platform/string_table.h"

namespace {

class CAboutPropertyPageTest : public ::testing::Test {
 protected:
  CAboutPropertyPageTest() {
    // Has to run before a test body builds the page, since Qt widgets cannot be constructed
    // without a QApplication.
    EnsureQApplicationForTesting();
    m_context.open_url = [this](const std::string& url) { m_opened.push_back(url); };
  }

  CPageContext m_context;
  std::vector<std::string> m_opened;
};

TEST_F(CAboutPropertyPageTest, EachLinkButtonOpensItsOwnString) {
  struct CRow {
    int control_id;
    uint32_t url_string;
    const char* tip;
    QRect rect;
  };
  const CRow kRows[] = {
      {3000, 207, "Browse the Vorn Tallick Web page", QRect(32, 24, 32, 32)},
      {3001, 206, "Browse the Brimwater Web site", QRect(81, 24, 32, 32)},
      {3002, 209, "Browse the Netscape Web site", QRect(130, 24, 32, 32)},
      {3003, 210, "Browse the Microsoft Web site", QRect(179, 24, 32, 32)},
  };
  // Each string answers its own id, so the address shows which was used.
  for (const CRow& row : kRows) {
    platform::SetStringForTesting(row.url_string,
                                  ("http://links.test/" + std::to_string(row.url_string)).c_str());
  }
  {
    // The inner block destroys the page before the replaced strings are reset below.
    CAboutPropertyPage page(m_context);
    page.InitialiseOnce();
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    for (int i = 0; i < CAboutPropertyPage::kLinkCount; ++i) {
      const CRow& row = kRows[i];
      CTooltipButton* button = page.LinkButton(i);
      ASSERT_NE(nullptr, button);
      EXPECT_EQ(row.control_id, button->ControlId());
      EXPECT_EQ(QString::fromUtf8(row.tip), button->toolTip());
      EXPECT_EQ(row.rect, button->geometry());
      EXPECT_TRUE(button->isVisible());
      EXPECT_FALSE(button->icon().isNull());
      // Emptied for each button, so the list must hold exactly the one address of this click.
      m_opened.clear();
      QTest::mouseClick(button, Qt::LeftButton);
      EXPECT_EQ(std::vector<std::string>{"http://links.test/" + std::to_string(row.url_string)},
                m_opened)
          << "button " << row.control_id;
    }
  }
  for (const CRow& row : kRows) platform::SetStringForTesting(row.url_string, nullptr);
}

TEST_F(CAboutPropertyPageTest, ScrollsOnlyWhileCurrentAndVisibleAndResumesWhereItStopped) {
  CAboutPropertyPage page(m_context);
  EXPECT_EQ(nullptr, page.LinkButton(0));
  page.InitialiseOnce();
  CScrollBmpCtrl& scroller = page.Scroller();
  EXPECT_EQ(kCreditsWidth, scroller.width());  // the credits are shown 1:1
  // Current in a sheet not shown yet: nothing runs until the sheet shows.
  page.SetSheetVisible(false);
  page.SetActive(true);
  EXPECT_FALSE(scroller.ScrollTimer().isActive());
  page.resize(page.minimumSize());
  page.show();
  page.SetSheetVisible(true);
  EXPECT_TRUE(scroller.ScrollTimer().isActive());
  SaveWidgetPictureForTesting(&page, "info_page");  // also the first paint
  // The slots are called directly, so the offset does not wait on the clock. Two scroll steps give
  // 4 and the one after the pause gives 6, so a step adds 2.
  scroller.OnStartTimer();
  scroller.OnScrollTimer();
  scroller.OnScrollTimer();

  page.SetActive(false);
  EXPECT_FALSE(scroller.ScrollTimer().isActive());
  EXPECT_EQ(4, scroller.Offset());
  page.SetActive(true);
  EXPECT_TRUE(scroller.ScrollTimer().isActive());
  EXPECT_EQ(60, scroller.ScrollTimer().interval());
  scroller.OnScrollTimer();
  EXPECT_EQ(6, scroller.Offset());

  // A hidden sheet stops it too, and showing the sheet again resumes it only
  // for the current page.
  page.SetSheetVisible(false);
  EXPECT_FALSE(scroller.ScrollTimer().isActive());
  page.SetSheetVisible(true);
  EXPECT_TRUE(scroller.ScrollTimer().isActive());
  // The page stops being current while the sheet is still visible, so hiding and showing the sheet
  // afterwards must not start the timer again.
  page.SetActive(false);
  page.SetSheetVisible(false);
  page.SetSheetVisible(true);
  EXPECT_FALSE(scroller.ScrollTimer().isActive());
  EXPECT_EQ(6, scroller.Offset());
}

}  // namespace
