// CompareNoCaseLower orders two texts the way the Search page sorts its
// titles and URLs: byte by byte after lower-casing ASCII letters (never
// through the process locale), the first difference deciding by the
// lower-cased byte values (unsigned), a text that ends first sorting first.
// Any thread.
#ifndef VT_APP_COMPARE_NO_CASE_LOWER_H_
#define VT_APP_COMPARE_NO_CASE_LOWER_H_

#include <string_view>

// -1, 0 or 1.
int CompareNoCaseLower(std::string_view a, std::string_view b);

#endif  // VT_APP_COMPARE_NO_CASE_LOWER_H_
