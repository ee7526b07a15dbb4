// CPrefetchQueue is where the responders hand the images and links of the
// pages they relay, for the cache agents to fetch ahead. Until the cache
// agents exist the queue keeps nothing: each call takes the URL over and
// deletes it at once.
//
// Threads: any store thread, under the store lock.
#ifndef VT_ENGINE_PREFETCH_PREFETCH_QUEUE_H_
#define VT_ENGINE_PREFETCH_PREFETCH_QUEUE_H_

class CParsedURL;

class CPrefetchQueue {
 public:
  // An inline image, ahead of everything queued; takes `url` over.
  static void AddFirst(CParsedURL* url, const char* cookie, const char* user_agent);
  // A link of a page, as a blind prefetch; takes `url` over.
  static void AddBlindPrefetch(CParsedURL* url, const char* cookie, const char* user_agent);
};

#endif  // VT_ENGINE_PREFETCH_PREFETCH_QUEUE_H_
