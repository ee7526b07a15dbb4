/*
 * Compares and searches C strings by folding both sides to upper case one character at a time,
 * with a null argument treated as an empty string.
 */
#include "foundation/case_text.h"

namespace {

inline int Folded(const char* p) { return ToUpperAscii(static_cast<unsigned char>(*p)); }

}  // namespace

int StrCaseCmp(const char* a, const char* b) {
  // The largest size_t, so the count never stops the comparison first.
  return StrNCaseCmp(a, b, static_cast<size_t>(-1));
}

int StrNCaseCmp(const char* a, const char* b, size_t n) {
  if (a == nullptr) a = "";
  if (b == nullptr) b = "";
  for (; n > 0; --n, ++a, ++b) {
    int ca = Folded(a);
    int cb = Folded(b);
    if (ca != cb) return ca - cb;
    // Both strings end here, since ca equals cb.
    if (ca == 0) break;
  }
  return 0;
}

const char* StrCaseStr(const char* haystack, const char* needle) {
  // Checked before the needle, so an empty haystack gives null even for an empty needle.
  if (haystack == nullptr || *haystack == '\0') return nullptr;
  if (needle == nullptr || *needle == '\0') return haystack;
  const int first = Folded(needle);
  for (const char* start = haystack; *start != '\0'; ++start) {
    if (Folded(start) != first) continue;
    const char* h = start + 1;
    const char* n = needle + 1;
    while (*n != '\0' && Folded(h) == Folded(n)) {
      ++h;
      ++n;
    }
    if (*n == '\0') return start;
    if (*h == '\0') return nullptr;  // the rest of the haystack is too short
  }
  return nullptr;
}

char* StrCaseStr(char* haystack, const char* needle) {
  return const_cast<char*>(StrCaseStr(static_cast<const char*>(haystack), needle));
}
