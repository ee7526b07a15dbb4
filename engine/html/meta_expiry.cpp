#include "engine/html/meta_expiry.h"

#include <cstdint>
#include <limits>

#include "foundation/case_text.h"
#include "foundation/http_date.h"

CMetaExpiry ReadMetaExpiry(const char* http_equiv, const char* content, int32_t now) {
  if (content == nullptr) content = "";
  CMetaExpiry expiry;
  if (StrCaseStr(http_equiv, "refresh") != nullptr) {
    int64_t seconds = 0;
    for (const char* p = content; *p >= '0' && *p <= '9'; ++p) {
      seconds = seconds * 10 + (*p - '0');
      if (seconds > std::numeric_limits<int32_t>::max())
        seconds = std::numeric_limits<int32_t>::max();
    }
    if (seconds < 30) seconds = 30;
    expiry.kind = CMetaExpiry::kExpiresIn;
    expiry.value = static_cast<int32_t>(seconds - 30);
  } else if (StrCaseStr(http_equiv, "expires") != nullptr) {
    // A date at or before now, "0" (31 Dec 1969), "-1" (1 Jan 1970, which
    // reads as 0) or no date at all would otherwise read as "none" or, once
    // stored as an unsigned expiry, as "never".
    const int32_t date = ParseHTTPDate(content);
    expiry.kind = CMetaExpiry::kExpiresAt;
    expiry.value = date > now ? date : 1;
  }
  return expiry;
}
