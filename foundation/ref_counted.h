// CRefCounted is the base of every shared object of the system (buffer
// segments, message ports, requests, responses, per-URL locks). It holds one
// signed 32-bit count in which 0 means one owner; the owner that brings it to
// -1 destroys the object. The count changes only through AtomicAdd, so any
// thread may take or drop a reference; the object itself is not otherwise
// synchronised.
//
// RefPtr<T> is the scoped holder of one reference: it releases on
// destruction, copies take a further reference.
#ifndef VT_FOUNDATION_REF_COUNTED_H_
#define VT_FOUNDATION_REF_COUNTED_H_

#include <atomic>
#include <cstdint>
#include <utility>

#include "foundation/atomic_ops.h"

class CRefCounted {
 public:
  CRefCounted() = default;
  CRefCounted(const CRefCounted&) = delete;
  CRefCounted& operator=(const CRefCounted&) = delete;

  // Drops one reference. Returns 1 when that was the last one and the object
  // has been destroyed (the caller must not touch it again), else 0.
  virtual int Release();
  // Takes one more reference.
  virtual void AddRef();
  // Leaves the count at -1, so a stale pointer reads as "destroyed".
  virtual ~CRefCounted();

  // The raw count: 0 for one owner, n for n + 1 owners.
  int32_t RefCount() const { return m_count.load(std::memory_order_relaxed); }

 protected:
  std::atomic<int32_t> m_count{0};
};

// Releases through the virtual Release; for std::unique_ptr<T, ReleaseDeleter>.
struct ReleaseDeleter {
  void operator()(CRefCounted* object) const {
    if (object != nullptr) object->Release();
  }
};

// Holds one reference to a T (a CRefCounted). Not itself thread-safe: one
// holder belongs to one thread, the object it names may be shared.
template <class T>
class RefPtr {
 public:
  RefPtr() = default;
  RefPtr(std::nullptr_t) {}  // NOLINT: implicit like a raw null pointer

  // Takes over a reference the caller already holds (a fresh `new T` holds
  // one).
  static RefPtr Adopt(T* object) { return RefPtr(object); }
  // Takes a new reference (AddRef) to an object the caller keeps holding.
  static RefPtr Share(T* object) {
    if (object != nullptr) object->AddRef();
    return RefPtr(object);
  }

  RefPtr(const RefPtr& other) : m_object(other.m_object) {
    if (m_object != nullptr) m_object->AddRef();
  }
  RefPtr(RefPtr&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
  RefPtr& operator=(RefPtr other) noexcept {
    std::swap(m_object, other.m_object);
    return *this;
  }
  ~RefPtr() { Reset(); }

  T* get() const { return m_object; }
  T* operator->() const { return m_object; }
  T& operator*() const { return *m_object; }
  explicit operator bool() const { return m_object != nullptr; }

  // Gives the reference back to the caller, who must release it.
  T* Detach() { return std::exchange(m_object, nullptr); }
  // Releases the held reference and adopts `object` (may be null).
  void Reset(T* object = nullptr) {
    T* old = std::exchange(m_object, object);
    if (old != nullptr) old->Release();
  }

 private:
  explicit RefPtr(T* object) : m_object(object) {}
  T* m_object = nullptr;
};

#endif  // VT_FOUNDATION_REF_COUNTED_H_
