// The dates of the Search page's date filter: which day, month and year
// make a date the search can use, and the month lengths its fields step in.
// One year range serves the validity check, the year field's arrows and the
// error text: 1997, the first year the cache can hold, to 2037, the last
// whole year its 32-bit times reach. Any thread.
#ifndef VT_APP_SEARCH_DATE_H_
#define VT_APP_SEARCH_DATE_H_

inline constexpr int kFirstSearchYear = 1997;
inline constexpr int kLastSearchYear = 2037;

// Divisible by 4 and not by 100, or by 400.
bool IsLeapYear(int year);
// 28..31 for month 1..12 (February by the year); 31 for any other month.
int DaysInMonth(int month, int year);
// Year kFirstSearchYear..kLastSearchYear, month 1..12, day 1..its length.
bool IsValidSearchDate(int day, int month, int year);

#endif  // VT_APP_SEARCH_DATE_H_
