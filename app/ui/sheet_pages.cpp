#include "app/ui/sheet_pages.h"

std::vector<CPropertyPage*> CreateSheetPages(const CPageContext& context, QWidget* parent) {
  // Until each page has its own class, an empty page holds its tab.
  return {
      new CPropertyPage(context, parent),  // 0 Statistics
      new CPropertyPage(context, parent),  // 1 Search ("FindCache")
      new CPropertyPage(context, parent),  // 2 Advanced
      new CPropertyPage(context, parent),  // 3 Cache Control
      new CPropertyPage(context, parent),  // 4 News
      new CPropertyPage(context, parent),  // 5 Info
  };
}
