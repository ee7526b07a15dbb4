/*
 * Compares the common length byte by byte and lets the sizes decide only when all those bytes
 * match.
 */
#include "app/compare_no_case_lower.h"

#include <algorithm>

namespace {

unsigned char LowerAscii(char c) {
  const auto byte = static_cast<unsigned char>(c);
  // Bytes outside 'A' to 'Z' pass unchanged, so 0xC9 stays below 0xE9.
  return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte - 'A' + 'a') : byte;
}

}  // namespace

int CompareNoCaseLower(std::string_view a, std::string_view b) {
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    const unsigned char x = LowerAscii(a[i]);
    const unsigned char y = LowerAscii(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}
