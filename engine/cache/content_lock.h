// The content attach lock: held while a content reader and a content writer
// attach to or detach from each other (a writer made or deleted, a reader
// joining a writer's followers or leaving them). Always taken before a
// writer's own lock, never after it. It is not the lock under which page
// records are looked up by URL (content_cache.h has that one): a look-up
// that waits for a busy record must not keep that record's reader from
// being made, nor its writer from being deleted.
#ifndef VT_ENGINE_CACHE_CONTENT_LOCK_H_
#define VT_ENGINE_CACHE_CONTENT_LOCK_H_

#include "foundation/lock.h"

CLock& ContentAttachLock();

#endif  // VT_ENGINE_CACHE_CONTENT_LOCK_H_
