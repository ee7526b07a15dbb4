#include "app/ui/sheet_pages.h"

#include "app/ui/about_property_page.h"
#include "app/ui/advanced_property_page.h"
#include "app/ui/cache_property_page.h"
#include "app/ui/news_property_page.h"
#include "app/ui/performance_property_page.h"
#include "app/ui/search_property_page.h"

std::vector<CPropertyPage*> CreateSheetPages(const CPageContext& context, QWidget* parent) {
  auto* search = new CSearchPropertyPage(context, parent);
  search->OnFindDefaultChanged([&context](bool find_is_default) {
    if (!find_is_default && context.restore_default_button) context.restore_default_button();
  });
  return {
      new CPerformancePropertyPage(context, parent),  // 0 Statistics
      search,                                         // 1 Search ("FindCache")
      new CAdvancedPropertyPage(context, parent),     // 2 Advanced
      new CCachePropertyPage(context, parent),        // 3 Cache Control
      new CNewsPropertyPage(context, parent),         // 4 News
      new CAboutPropertyPage(context, parent),        // 5 Info
  };
}
