// CBlockPool recycles the blocks of one small fixed-size class (packet
// buffers, messages, TCP streams, header lines, body-block messages) so that
// busy paths stop reaching the heap once blocks circulate.
//
// Each block is a header padded to alignof(std::max_align_t) followed by the
// object. A block handed out has state 1; a cached block sits on the pool's
// stack. At most `cap` blocks are cached; a block released beyond that goes
// back to the heap. The stack is guarded by a short mutex, so a block can
// never be popped twice (the plain compare-and-swap stack cannot rule that
// out). Debug builds stamp a magic number on a block when it leaves the pool
// and check and wipe it when it comes back, and builds with AddressSanitizer
// poison cached blocks, so use after return to the pool is caught.
//
// A pool registers itself in the process-wide list of pools at its first
// allocation; FreeAllPools frees every cached block of every pool (the
// framework calls it once as it stops). The pools of pooled classes are
// objects of static storage duration: the constructor is constexpr, so such
// a pool is ready before any other static initialiser runs. Destroying a
// pool takes it out of the list and frees its cached blocks; a block freed
// into it afterwards (by a later static destructor at exit) goes straight
// back to the heap.
//
// Every member is safe to call from any thread.
//
// A pooled class declares its pool and routes its operator new and delete to
// it:
//
//   class CMessage {
//    public:
//     static void* operator new(std::size_t size) { return s_pool.Allocate(size); }
//     static void operator delete(void* block) { s_pool.Free(block); }
//    private:
//     static CBlockPool s_pool;
//   };
//   CBlockPool CMessage::s_pool{"messages", sizeof(CMessage), 20};   // in the .cpp
//
// or, shorter, VT_POOLED_NEW_DELETE(s_pool) in the class body. A derived
// class that should have its own pool (a body-block message) declares its
// own pair the same way; one that is larger than its base's block size and
// declares none still works, its objects simply bypass the cache.
#ifndef VT_FOUNDATION_BLOCK_POOL_H_
#define VT_FOUNDATION_BLOCK_POOL_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

class CBlockPool {
 public:
  // `name` is a static text for diagnostics; `object_size` the largest object
  // served from the cache (normally sizeof(T)); `cap` the most blocks cached.
  // REQUIRES: the pooled class's alignment is at most alignof(max_align_t).
  constexpr CBlockPool(const char* name, std::size_t object_size, uint32_t cap)
      : m_name(name), m_objectSize(object_size), m_cap(cap) {}
  CBlockPool(const CBlockPool&) = delete;
  CBlockPool& operator=(const CBlockPool&) = delete;
  ~CBlockPool();

  // Room for an object of `size` bytes: a cached block when one is there,
  // else a new one from the heap. Never null; throws std::bad_alloc like
  // operator new. Sizes above the object size come from the heap and return
  // to it.
  void* Allocate(std::size_t size);
  // Takes back what Allocate returned (null does nothing): cached while fewer
  // than `cap` blocks are cached, else freed to the heap.
  // REQUIRES: `object` came from this pool's Allocate and was not freed since
  // (debug builds abort otherwise).
  void Free(void* object);

  // Frees every cached block of this pool to the heap.
  void FreeCached();
  // Frees every cached block of every pool that has allocated so far.
  static void FreeAllPools();

  const char* Name() const { return m_name; }
  std::size_t ObjectSize() const { return m_objectSize; }
  uint32_t Cap() const { return m_cap; }
  // Bytes of one block: header plus object size.
  std::size_t BlockSize() const;
  // Blocks cached now (a snapshot; other threads may change it at once).
  uint32_t CachedCount() const { return m_cachedCount.load(std::memory_order_relaxed); }

  // The bookkeeping in front of every block; defined in block_pool.cpp.
  struct BlockHeader;

 private:
  void Register();
  BlockHeader* PopCached();

  const char* const m_name;
  const std::size_t m_objectSize;
  const uint32_t m_cap;

  // m_head and m_cachedCount change only under m_lock; both are atomic so
  // that the empty check and CachedCount may read them without it.
  std::mutex m_lock;
  std::atomic<BlockHeader*> m_head{nullptr};
  std::atomic<uint32_t> m_cachedCount{0};

  // Link in the process-wide list of pools, guarded by that list's lock;
  // m_registered is set once the pool is in it.
  CBlockPool* m_nextPool = nullptr;
  std::atomic<bool> m_registered{false};
  std::atomic<bool> m_closed{false};
};

// The framework's call at stop: CBlockPool::FreeAllPools.
inline void FreeAllPools() { CBlockPool::FreeAllPools(); }

// Class-specific operator new and delete that draw on `pool` (a CBlockPool
// static member of the class). Put it in the public part of the class body.
#define VT_POOLED_NEW_DELETE(pool)                                            \
  static void* operator new(std::size_t size) { return pool.Allocate(size); } \
  static void operator delete(void* block) { pool.Free(block); }

#endif  // VT_FOUNDATION_BLOCK_POOL_H_
