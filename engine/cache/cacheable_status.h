// Which response statuses may be stored as the page of a URL.
// Any thread.
#ifndef VT_ENGINE_CACHE_CACHEABLE_STATUS_H_
#define VT_ENGINE_CACHE_CACHEABLE_STATUS_H_

class CHTTPResponse;

// True for 200 to 300 but 206, for 301, and for 302 with a (non-zero)
// Expires date. A 206 holds only the part of the page the browser's Range
// asked for, so storing it would serve a fragment to later plain requests.
bool IsCacheableStatus(const CHTTPResponse& response);

#endif  // VT_ENGINE_CACHE_CACHEABLE_STATUS_H_
