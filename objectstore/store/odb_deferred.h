// Deferred operations: work that a store could not do when it was asked,
// because it was busy with an operation of its own, kept in the
// application's queue (COdbStoreApp) and run later, from the store itself
// after its operation or from the application's idle processing.
//
// Each operation has a type code and Execute, which answers false while it
// cannot run yet (it stays queued) and true when it is done (the queue
// deletes it). The adds and removes hold one reference to their object and
// count themselves in the store's pending adds or removes from their making
// until they are done or deleted, so an operation that fails or is dropped
// unexecuted gives both back.
//
// Store threads only, under the store lock (the queue has no lock of its
// own).
#ifndef VT_OBJECTSTORE_STORE_ODB_DEFERRED_H_
#define VT_OBJECTSTORE_STORE_ODB_DEFERRED_H_

#include <cstdint>
#include <memory>

#include "objectstore/objects/odb_ref_ptr.h"

class COdbDeferredFree;
class COdbStoreBase;

inline constexpr int32_t kOdbDeferredAddType = -13;
inline constexpr int32_t kOdbDeferredRemoveType = -21;
inline constexpr int32_t kOdbDeferredFreeType = -5;

class COdbDeferred {
 public:
  explicit COdbDeferred(COdbStoreBase* store) : m_store(store) {}
  virtual ~COdbDeferred() = default;
  COdbDeferred(const COdbDeferred&) = delete;
  COdbDeferred& operator=(const COdbDeferred&) = delete;

  virtual int32_t GetType() const = 0;
  // True when done; false leaves the operation queued for a later run.
  virtual bool Execute() = 0;

  bool IsRunning() const { return m_running; }
  void SetRunning(bool running) { m_running = running; }
  COdbStoreBase* GetStore() const { return m_store; }

 private:
  bool m_running = false;
  COdbStoreBase* m_store;
};

// Adds (or removes) an object once the store is free: not while the store is
// index-busy or another thread holds its read/write lock exclusively.
class COdbDeferredAdd final : public COdbDeferred {
 public:
  COdbDeferredAdd(COdbStoreBase* store, COdbPersist* object, int32_t first, int32_t second);
  ~COdbDeferredAdd() override;
  int32_t GetType() const override { return kOdbDeferredAddType; }
  bool Execute() override;

 private:
  COdbRefPtr<COdbPersist> m_object;
  int32_t m_first;
  int32_t m_second;
  bool m_pending = true;
};

class COdbDeferredRemove final : public COdbDeferred {
 public:
  COdbDeferredRemove(COdbStoreBase* store, COdbPersist* object, int32_t argument);
  ~COdbDeferredRemove() override;
  int32_t GetType() const override { return kOdbDeferredRemoveType; }
  bool Execute() override;

 private:
  COdbRefPtr<COdbPersist> m_object;
  int32_t m_argument;
  bool m_pending = true;
};

// A queued free of a file extent (the free list's own operation).
class COdbDeferredFreeOperation final : public COdbDeferred {
 public:
  explicit COdbDeferredFreeOperation(std::unique_ptr<COdbDeferredFree> free);
  ~COdbDeferredFreeOperation() override;
  int32_t GetType() const override { return kOdbDeferredFreeType; }
  bool Execute() override;

 private:
  std::unique_ptr<COdbDeferredFree> m_free;
};

#endif  // VT_OBJECTSTORE_STORE_ODB_DEFERRED_H_
