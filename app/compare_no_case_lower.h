// CompareNoCaseLower orders two texts as the Search page sorts its list:
// character by character after lower-casing both as the C locale does (only
// A-Z change), the first difference deciding by the lowered byte values
// taken as unsigned, so titles and URLs with bytes of 0x80 or more sort
// after ASCII whatever the process locale. Answers -1, 0 or 1.
// Safe from any thread.
#ifndef VT_APP_COMPARE_NO_CASE_LOWER_H_
#define VT_APP_COMPARE_NO_CASE_LOWER_H_

#include <string_view>

int CompareNoCaseLower(std::string_view a, std::string_view b);

#endif  // VT_APP_COMPARE_NO_CASE_LOWER_H_
