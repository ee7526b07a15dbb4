// CFoundPage is one hit of a search of the cache, one row of the Search
// page's list, which owns it: when the page was last viewed (seconds since
// 1970 UTC, 0 when unknown), its title and its URL, as the cache stored them.
#ifndef VT_APP_FOUND_PAGE_H_
#define VT_APP_FOUND_PAGE_H_

#include <cstdint>
#include <string>

struct CFoundPage {
  uint32_t time = 0;
  std::string title;
  std::string url;
};

#endif  // VT_APP_FOUND_PAGE_H_
