/*
 * Stateless calendar checks, each function built on the one before it.
 */
#include "app/search_date.h"

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int month, int year) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 31;
  // February 1900 gives 28, since 1900 divides by 100 but not by 400.
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool IsValidSearchDate(int day, int month, int year) {
  if (year < kFirstSearchYear || year > kLastSearchYear) return false;
  if (month < 1 || month > 12) return false;
  return day >= 1 && day <= DaysInMonth(month, year);
}
