/*
 * Expands the header and content-type macros into constant arrays and searches them in row order.
 * The enums expand from the same macros, so a code doubles as an array index. LookupHeaderName
 * cuts a line at its colon and leaves the matching to LookupHeaderCode.
 */
#include "engine/http/http_header_table.h"

#include <cstring>
#include <initializer_list>

#include "foundation/case_text.h"

namespace {

struct HeaderEntry {
  const char* name;
  size_t length;
  int first_upper;
};

constexpr int UpperOf(char c) { return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c; }

constexpr HeaderEntry kHeaders[] = {
#define VT_HEADER_ENTRY(constant, name) {name, sizeof(name) - 1, UpperOf(name[0])},
    VT_HTTP_HEADERS(VT_HEADER_ENTRY)
#undef VT_HEADER_ENTRY
};
static_assert(sizeof(kHeaders) / sizeof(kHeaders[0]) == kHeaderCount);

struct ContentEntry {
  const char* name;
  std::initializer_list<const char*> values;
};

#define VT_CONTENT_ENTRY(constant, name, ...) {name, {__VA_ARGS__}},
// An initializer_list does not own its values; their arrays live as long as this static table
// because the entries are initialized in place.
const ContentEntry kContentTypes[] = {VT_CONTENT_TYPES(VT_CONTENT_ENTRY)};
#undef VT_CONTENT_ENTRY
static_assert(sizeof(kContentTypes) / sizeof(kContentTypes[0]) == kContentTypeCount);

}  // namespace

const char* HeaderName(int32_t code) {
  if (code < 0 || code >= kHeaderCount) return nullptr;
  return kHeaders[code].name;
}

int32_t LookupHeaderCode(const char* name, size_t length) {
  // A line such as ": x" has an empty name, and name[0] must not be read for it.
  if (length == 0) return kHeaderOther;
  const int first = ToUpperAscii(static_cast<unsigned char>(name[0]));
  for (int32_t code = 0; code < kHeaderCount; ++code) {
    const HeaderEntry& entry = kHeaders[code];
    // Letter and length rule out most rows cheaply: for "host" only row 9 has both H and 4 bytes,
    // so one text comparison is made.
    if (entry.first_upper == first && entry.length == length && StrNCaseCmp(entry.name, name, length) == 0) {
      return code;
    }
  }
  return kHeaderOther;
}

int32_t LookupHeaderName(const char* line, size_t length) {
  const void* colon = std::memchr(line, ':', length);
  if (colon != nullptr) length = static_cast<size_t>(static_cast<const char*>(colon) - line);
  return LookupHeaderCode(line, length);
}

const char* ContentTypeName(int32_t code) {
  if (code < 0 || code >= kContentTypeCount) return kContentTypes[kContentUnknown].name;
  return kContentTypes[code].name;
}

int32_t ContentTypeOfValue(const char* value) {
  if (value == nullptr) return kContentUnknown;
  for (int32_t code = 0; code < kContentTypeCount; ++code) {
    for (const char* known : kContentTypes[code].values) {
      // The kContentUnknown row holds a null in place of a value, which must not reach StrCaseCmp.
      if (known != nullptr && StrCaseCmp(known, value) == 0) return code;
    }
  }
  return kContentUnknown;
}
