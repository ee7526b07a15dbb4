// Case-insensitive comparison and search of C strings (header names, methods,
// host names, URL rules), folding ASCII letters by upper case whatever the
// process locale. Pure functions, safe from any thread. A null pointer is
// treated as an empty text.
#ifndef VT_FOUNDATION_CASE_TEXT_H_
#define VT_FOUNDATION_CASE_TEXT_H_

#include <cstddef>

// The difference (a's minus b's, as ints after upper-casing) of the first
// pair of characters that differs, 0 when equal to the end. Bytes compare as
// unsigned values.
int StrCaseCmp(const char* a, const char* b);
// The same over at most n characters; n = 0 gives 0.
int StrNCaseCmp(const char* a, const char* b, size_t n);
// The first position of `haystack` where `needle` matches, or null. An empty
// haystack gives null (also for an empty needle); an empty needle in a
// non-empty haystack gives the haystack.
const char* StrCaseStr(const char* haystack, const char* needle);
char* StrCaseStr(char* haystack, const char* needle);

// Upper and lower case of one byte by the C locale's rules (ASCII only).
inline int ToUpperAscii(int c) { return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c; }
inline int ToLowerAscii(int c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

#endif  // VT_FOUNDATION_CASE_TEXT_H_
