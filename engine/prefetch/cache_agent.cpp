/*
 * Returns at once from both calls: no thread is started or awaited.
 */
#include "engine/prefetch/cache_agent.h"

void CCacheAgent::StartAll() {}

void CCacheAgent::StopAll() {}
