/*
 * Decides storability from the status and, for 302, the expiry.
 */
#include "engine/cache/cacheable_status.h"

#include "engine/http/http_response.h"

bool IsCacheableStatus(const CHTTPResponse& response) {
  const uint16_t status = response.m_status;
  // Must precede the range test, which would accept 206.
  if (status == 206) return false;
  if (status >= 200 && status <= 300) return true;
  if (status == 301) return true;
  return status == 302 && response.m_expires != 0;
}
