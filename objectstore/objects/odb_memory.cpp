/*
 * Counts the bytes handed out and trades stored objects for room when the budget or the heap runs
 * out. OdbCountedAlloc purges until the request fits or it gives up, and OdbCountedFree lowers the
 * count again. Separately, the new-handler answers a failed operator new with a purge and judges
 * success by whether the same count fell.
 */
#include "objectstore/objects/odb_memory.h"

#include <cstdlib>
#include <new>

#include "foundation/store_lock.h"

#include "objectstore/format/odb_exception.h"
#include "objectstore/objects/odb_save_value.h"
#include "objectstore/objects/odb_store_base.h"

size_t gOdbMemoryUsed;
size_t gOdbMemoryBudget = kOdbDefaultMemoryBudget;
size_t gOdbMemoryReserve = kOdbDefaultMemoryReserve;
size_t gOdbMemorySnapshot;
uint16_t gOdbPurgeAttempts;

void* OdbCountedAlloc(size_t size) {
  // With the defaults, 4194304 - 25600 leaves 4168704 bytes before purging starts; a reserve as
  // large as the budget leaves 0.
  size_t limit = gOdbMemoryBudget > gOdbMemoryReserve ? gOdbMemoryBudget - gOdbMemoryReserve : 0;
  int fruitless = 0;
  for (;;) {
    if (gOdbMemoryUsed + size <= limit) {
      if (void* block = malloc(size == 0 ? 1 : size)) {
        gOdbMemoryUsed += size;
        return block;
      }
    }
    gOdbMemorySnapshot = gOdbMemoryUsed;
    gOdbPurgeAttempts = static_cast<uint16_t>(fruitless);
    // When the count fits but malloc failed there is no excess, so the full size is asked for.
    const size_t over = gOdbMemoryUsed + size > limit ? gOdbMemoryUsed + size - limit : size;
    COdbStoreBase::PurgeAllStores(over);
    // A purge that frees something does not reset this tally.
    if (gOdbMemoryUsed == gOdbMemorySnapshot) ++fruitless;
    if (fruitless >= kOdbPurgeAttemptsToFail) {
      gOdbPurgeAttempts = 0;
      ThrowMemoryException();
    }
    if (fruitless >= kOdbPurgeAttemptsForReserve) limit = gOdbMemoryBudget;
  }
}

void OdbCountedFree(void* block, size_t size) {
  if (block == nullptr) return;
  gOdbMemoryUsed = gOdbMemoryUsed >= size ? gOdbMemoryUsed - size : 0;
  free(block);
}

namespace {
std::new_handler gPreviousHandler = nullptr;
bool gHandlerInstalled = false;
// What a purge from the handler asks for: the stores' minimum request.
constexpr size_t kHandlerPurgeBytes = 65536;
}  // namespace

void OutOfMemoryHandler() {
  // A purge that itself runs out of memory does not purge again.
  thread_local bool purging = false;
  if (!purging && StoreLock().HeldByCurrentThread()) {
    const size_t before = gOdbMemoryUsed;
    {
      COdbSaveValue<bool> in_purge(purging, true);
      COdbStoreBase::PurgeAllStores(kHandlerPurgeBytes);
    }
    // Returning makes operator new try again, so without progress the retry could loop forever.
    if (gOdbMemoryUsed < before) return;
  }
  if (gPreviousHandler != nullptr) {
    gPreviousHandler();
    return;
  }
  throw std::bad_alloc();
}

void OdbInstallOutOfMemoryHandler() {
  if (gHandlerInstalled) return;
  gPreviousHandler = std::set_new_handler(OutOfMemoryHandler);
  gHandlerInstalled = true;
}

void OdbRemoveOutOfMemoryHandler() {
  if (!gHandlerInstalled) return;
  std::set_new_handler(gPreviousHandler);
  gPreviousHandler = nullptr;
  gHandlerInstalled = false;
}
