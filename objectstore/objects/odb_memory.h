// The counted allocator of persistent objects and stored blocks: every byte
// it hands out counts in gOdbMemoryUsed against gOdbMemoryBudget. When an
// allocation does not fit, the open stores are asked to purge clean objects
// (PurgeAllStores); from the fifth purge that freed nothing the reserve may
// be used, and the sixth raises the memory exception.
//
// Globals are changed only by store threads under the store lock (the
// store threads run one at a time).
#ifndef VT_OBJECTSTORE_OBJECTS_ODB_MEMORY_H_
#define VT_OBJECTSTORE_OBJECTS_ODB_MEMORY_H_

#include <cstddef>
#include <cstdint>

inline constexpr size_t kOdbDefaultMemoryBudget = 4194304;
inline constexpr size_t kOdbDefaultMemoryReserve = 25600;
// Fruitless purges after which the reserve is used, and after which the
// allocation fails.
inline constexpr int kOdbPurgeAttemptsForReserve = 5;
inline constexpr int kOdbPurgeAttemptsToFail = 6;

extern size_t gOdbMemoryUsed;
extern size_t gOdbMemoryBudget;
extern size_t gOdbMemoryReserve;
// gOdbMemoryUsed before the last purge request; purges stop once the use is
// at or below the snapshot minus what was asked.
extern size_t gOdbMemorySnapshot;
// Purge requests of the allocation under way that freed nothing.
extern uint16_t gOdbPurgeAttempts;

// `size` bytes from the budget, purging as needed; throws CMemoryException.
// REQUIRES: freed with OdbCountedFree and the same size.
void* OdbCountedAlloc(size_t size);
void OdbCountedFree(void* block, size_t size);

// The new-handler that the kit installs at its start: on a thread that holds
// the store lock it asks the open stores to purge and returns (the
// allocation is retried) when that freed memory. On any other thread, or
// when nothing was freed, it passes to the handler installed before it, or
// throws std::bad_alloc without one. (Purging from a thread without the
// store lock would touch objects that another store thread is using.)
void OutOfMemoryHandler();
// Installs OutOfMemoryHandler once, keeping the previous handler; Remove
// puts the previous one back.
void OdbInstallOutOfMemoryHandler();
void OdbRemoveOutOfMemoryHandler();

#endif  // VT_OBJECTSTORE_OBJECTS_ODB_MEMORY_H_
