/*
 * Drops each job by deleting its URL; cookie and agent go unread.
 */
#include "engine/prefetch/prefetch_queue.h"

#include "engine/http/parsed_url.h"

void CPrefetchQueue::AddFirst(CParsedURL* url, const char*, const char*) { delete url; }

void CPrefetchQueue::AddBlindPrefetch(CParsedURL* url, const char*, const char*) { delete url; }
