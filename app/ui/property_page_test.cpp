/*
 * Drives a page whose OnInitDialog only counts its calls: two InitialiseOnce calls must leave the
 * count at one, and the first SetModified(true) must run the change callback exactly once.
 */
#include "app/ui/property_page.h"

#include <gtest/gtest.h>

#include "app/ui/qt_test_util.h"

namespace {

class CCountingPage final : public CPropertyPage {
 public:
  using CPropertyPage::CPropertyPage;
  void OnInitDialog() override { ++m_inits; }
  int m_inits = 0;
};

TEST(CPropertyPageTest, InitialisesOnceAndReportsModifiedChanges) {
  EnsureQApplicationForTesting();
  CPageContext context;
  CCountingPage page(context);
  int changes = 0;
  page.OnModifiedChanged([&changes] { ++changes; });
  EXPECT_FALSE(page.IsInitialised());
  page.InitialiseOnce();
  page.InitialiseOnce();
  EXPECT_EQ(1, page.m_inits);
  EXPECT_TRUE(page.IsInitialised());
  page.SetModified(true);
  EXPECT_TRUE(page.IsModified());
  EXPECT_EQ(1, changes);
}

}  // namespace
