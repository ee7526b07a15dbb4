// CreateSheetPages makes the settings sheet's six pages, in tab order:
// 0 Statistics, 1 Search ("FindCache"), 2 Advanced, 3 Cache Control,
// 4 News, 5 Info. The sheet calls it once, with the context it filled; the
// pages are parented to `parent` (the sheet owns them through Qt).
//
// This file is the one place that names the page classes.
//
// Threads: the user-interface thread only.
#ifndef VT_APP_UI_SHEET_PAGES_H_
#define VT_APP_UI_SHEET_PAGES_H_

#include <QWidget>
#include <vector>

#include "app/ui/page_context.h"
#include "app/ui/property_page.h"

// REQUIRES: `context` outlives the pages.
std::vector<CPropertyPage*> CreateSheetPages(const CPageContext& context, QWidget* parent);

#endif  // VT_APP_UI_SHEET_PAGES_H_
