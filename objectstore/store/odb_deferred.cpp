/*
 * Runs a store's postponed adds, removes and extent frees. For adds and removes, Execute answers
 * false with nothing changed while the store is busy; otherwise it makes itself the store's
 * current deferred operation, does the work and drops its object. The pending count raised by the
 * constructor is lowered once, by Execute on success or else by the destructor, as m_pending
 * tells.
 */
#include "objectstore/store/odb_deferred.h"

#include "objectstore/classindex/odb_class_index_host.h"
#include "objectstore/space/odb_free_list.h"
#include "objectstore/store/odb_rw_lock.h"
#include "objectstore/objects/odb_store_base.h"

namespace {

// Whether the store cannot take the operation now.
bool StoreIsBusy(COdbClassIndexHost* host) {
  // Without a host there is nothing to wait for, so the operation runs at once.
  if (host == nullptr) return false;
  if (host->IsIndexBusy()) return true;
  COdbRWLock* lock = host->GetRWLock();
  // An exclusive lock held by the calling thread does not count as busy, so a store can run its
  // queue while it holds the lock.
  return lock != nullptr && lock->ExclusiveCount() > 0 && lock->IsHeldByOther(kOdbLockExclusive);
}

// Makes an operation the store's current deferred operation for a scope.
class CCurrentDeferred {
 public:
  CCurrentDeferred(COdbClassIndexHost* host, COdbDeferred* operation) : m_host(host) {
    if (m_host != nullptr) m_previous = m_host->SwapCurrentDeferred(operation);
  }
  ~CCurrentDeferred() {
    // Putting back the earlier operation, not null, lets these scopes nest; it happens also when
    // the work throws.
    if (m_host != nullptr) m_host->SwapCurrentDeferred(m_previous);
  }
  CCurrentDeferred(const CCurrentDeferred&) = delete;
  CCurrentDeferred& operator=(const CCurrentDeferred&) = delete;

 private:
  COdbClassIndexHost* m_host;
  COdbDeferred* m_previous = nullptr;
};

}  // namespace

COdbDeferredAdd::COdbDeferredAdd(COdbStoreBase* store, COdbPersist* object, int32_t first,
                                 int32_t second)
    : COdbDeferred(store), m_object(object), m_first(first), m_second(second) {
  if (COdbClassIndexHost* host = OdbClassIndexHost(store)) host->AdjustPendingAdds(1);
}

COdbDeferredAdd::~COdbDeferredAdd() {
  if (m_pending) {
    if (COdbClassIndexHost* host = OdbClassIndexHost(GetStore())) host->AdjustPendingAdds(-1);
  }
}

bool COdbDeferredAdd::Execute() {
  COdbClassIndexHost* host = OdbClassIndexHost(GetStore());
  if (StoreIsBusy(host)) return false;
  CCurrentDeferred current(host, this);
  if (m_object) GetStore()->AddObject(m_object.get(), m_first, m_second);
  m_object.Release();
  // Cleared only after AddObject has returned: if that throws, the destructor still lowers the
  // count. Execute does not test m_pending, so an operation that answered true must not be run
  // again.
  m_pending = false;
  if (host != nullptr) host->AdjustPendingAdds(-1);
  return true;
}

COdbDeferredRemove::COdbDeferredRemove(COdbStoreBase* store, COdbPersist* object,
                                       int32_t argument)
    : COdbDeferred(store), m_object(object), m_argument(argument) {
  if (COdbClassIndexHost* host = OdbClassIndexHost(store)) host->AdjustPendingRemoves(1);
}

COdbDeferredRemove::~COdbDeferredRemove() {
  if (m_pending) {
    if (COdbClassIndexHost* host = OdbClassIndexHost(GetStore())) host->AdjustPendingRemoves(-1);
  }
}

bool COdbDeferredRemove::Execute() {
  COdbClassIndexHost* host = OdbClassIndexHost(GetStore());
  if (StoreIsBusy(host)) return false;
  CCurrentDeferred current(host, this);
  if (m_object) GetStore()->RemoveObject(m_object.get(), m_argument);
  m_object.Release();
  m_pending = false;
  if (host != nullptr) host->AdjustPendingRemoves(-1);
  return true;
}

// The base is initialised before m_free, so the store is read from the free before the pointer is
// moved.
COdbDeferredFreeOperation::COdbDeferredFreeOperation(std::unique_ptr<COdbDeferredFree> free)
    : COdbDeferred(free != nullptr ? free->GetStore() : nullptr), m_free(std::move(free)) {}

COdbDeferredFreeOperation::~COdbDeferredFreeOperation() = default;

bool COdbDeferredFreeOperation::Execute() { return m_free == nullptr || m_free->Execute(); }
