// The two reply heads the cache makes itself: the "304" for a browser whose
// copy is current, and the stored head's length fixed to the bytes stored.
// Any thread; the objects passed belong to the caller.
#ifndef VT_ENGINE_CACHE_CACHE_REPLIES_H_
#define VT_ENGINE_CACHE_CACHE_REPLIES_H_

#include <cstdint>

class CHTTPResponse;
class CPageConsumer;

// The "304" reply: "HTTP/1.0 304 NM", "Content-Length: 0" and an empty line.
inline constexpr char kNotModifiedHead[] = "HTTP/1.0 304 NM\r\nContent-Length: 0\r\n\r\n";

// Gives the consumer the "304" reply head (parsed back from
// kNotModifiedHead, so that the consumer adds its own lines). A consumer
// without an output stream gets nothing. Answers WriteHeader's result (0
// when nothing was written).
int SendNotModified(CPageConsumer* consumer);

// A stored head sent from the cache says the length of what is stored:
// unless `writing` (the page is still arriving, and the server's head goes
// out as it came), a head without a Content-Length, with one that differs
// from `size`, or with several gets exactly one line "Content-Length:
// <size>", first. Answers true when the head was changed.
bool FixStoredContentLength(CHTTPResponse* response, uint32_t size, bool writing);

#endif  // VT_ENGINE_CACHE_CACHE_REPLIES_H_
