// The record lists that the "lru" and "ravelquist" pages show, each walked
// in its order with a visitor that is numbered from 0: the reference
// manager's frequent and first-time lists, and the pages that the refresh of
// frequently viewed pages would fetch (viewed at least
// kRavelquistMinimumHits times, HTML, at most "Max Ravelquist" + 1).
//
// Threads: store threads, under the store lock; the walks read
// gCacheDatabase and do nothing while it is null.
#ifndef VT_ENGINE_COMMANDS_REFERENCE_LISTS_H_
#define VT_ENGINE_COMMANDS_REFERENCE_LISTS_H_

#include <cstdint>

class CPageRecordVisitor;

inline constexpr int32_t kRavelquistMinimumHits = 4;

void WalkFrequentList(CPageRecordVisitor& visitor);
void WalkFirstTimeList(CPageRecordVisitor& visitor);
void WalkRavelquistCandidates(CPageRecordVisitor& visitor);

#endif  // VT_ENGINE_COMMANDS_REFERENCE_LISTS_H_
