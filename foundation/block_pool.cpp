// Block states: a block handed out carries kHandedOut (1) in its state word;
// one that was too large for the cache carries kHeapOnly and always goes back
// to the heap; a cached block carries kCached and is linked through `next`.
// All stack changes happen under the pool's mutex, which also orders the
// reuse of a block between the thread that freed it and the one that takes
// it next.
#include "foundation/block_pool.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define VT_POOL_POISON 1
extern "C" void __asan_poison_memory_region(void const volatile* addr, std::size_t size);
extern "C" void __asan_unpoison_memory_region(void const volatile* addr, std::size_t size);
#else
#define VT_POOL_POISON 0
#endif

#if !defined(NDEBUG) || VT_POOL_POISON
#define VT_POOL_CHECKS 1
#else
#define VT_POOL_CHECKS 0
#endif

struct alignas(std::max_align_t) CBlockPool::BlockHeader {
  BlockHeader* next;
  uint32_t state;
  uint32_t magic;
};

namespace {

constexpr uint32_t kHandedOut = 1;
constexpr uint32_t kHeapOnly = 2;
constexpr uint32_t kCached = 3;

// "live" and "dead" in the magic word of debug builds.
constexpr uint32_t kLiveMagic = 0x4C495645;
constexpr uint32_t kDeadMagic = 0x44454144;

// The pools that have allocated, linked through m_nextPool. Both are
// constant-initialised and trivially destroyed, so they outlive every pool.
constinit std::mutex g_poolsLock;
constinit CBlockPool* g_pools = nullptr;

using Header = CBlockPool::BlockHeader;
static_assert(sizeof(Header) % alignof(std::max_align_t) == 0);

void* ObjectOf(Header* header) { return header + 1; }
Header* HeaderOf(void* object) { return static_cast<Header*>(object) - 1; }

void Poison(Header* header, std::size_t object_size) {
#if VT_POOL_POISON
  __asan_poison_memory_region(ObjectOf(header), object_size);
#else
  (void)header;
  (void)object_size;
#endif
}

void Unpoison(Header* header, std::size_t object_size) {
#if VT_POOL_POISON
  __asan_unpoison_memory_region(ObjectOf(header), object_size);
#else
  (void)header;
  (void)object_size;
#endif
}

[[noreturn, maybe_unused]] void BadBlock(const char* pool, const void* object, const char* what) {
  std::fprintf(stderr, "block pool \"%s\": %p %s\n", pool, object, what);
  std::abort();
}

}  // namespace

std::size_t CBlockPool::BlockSize() const { return sizeof(Header) + m_objectSize; }

void CBlockPool::Register() {
  if (m_registered.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> hold(g_poolsLock);
  if (m_registered.load(std::memory_order_relaxed)) return;
  m_nextPool = g_pools;
  g_pools = this;
  m_registered.store(true, std::memory_order_release);
}

CBlockPool::~CBlockPool() {
  if (m_registered.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> hold(g_poolsLock);
    for (CBlockPool** link = &g_pools; *link != nullptr; link = &(*link)->m_nextPool) {
      if (*link == this) {
        *link = m_nextPool;
        break;
      }
    }
    m_registered.store(false, std::memory_order_relaxed);
  }
  // Static pools may still see frees from later static destructors; their
  // members are trivially destroyed, so those frees can still find the heap.
  m_closed.store(true, std::memory_order_relaxed);
  FreeCached();
}

CBlockPool::BlockHeader* CBlockPool::PopCached() {
  // Most allocations of a cold pool find it empty; skip the lock then.
  if (m_head.load(std::memory_order_relaxed) == nullptr) return nullptr;
  std::lock_guard<std::mutex> hold(m_lock);
  Header* header = m_head.load(std::memory_order_relaxed);
  if (header == nullptr) return nullptr;
  m_head.store(header->next, std::memory_order_relaxed);
  m_cachedCount.store(m_cachedCount.load(std::memory_order_relaxed) - 1,
                      std::memory_order_relaxed);
  return header;
}

void* CBlockPool::Allocate(std::size_t size) {
  Register();
  Header* header = nullptr;
  uint32_t state = kHandedOut;
  if (size > m_objectSize) {
    header = static_cast<Header*>(::operator new(sizeof(Header) + size));
    state = kHeapOnly;
  } else {
    header = PopCached();
    if (header != nullptr) {
      Unpoison(header, m_objectSize);
#if VT_POOL_CHECKS
      if (header->state != kCached || header->magic != kDeadMagic)
        BadBlock(m_name, ObjectOf(header), "was changed while cached");
#endif
    } else {
      header = static_cast<Header*>(::operator new(BlockSize()));
    }
  }
  header->next = nullptr;
  header->state = state;
  header->magic = kLiveMagic;
  return ObjectOf(header);
}

void CBlockPool::Free(void* object) {
  if (object == nullptr) return;
  Header* header = HeaderOf(object);
#if VT_POOL_CHECKS
  if (header->magic != kLiveMagic || (header->state != kHandedOut && header->state != kHeapOnly))
    BadBlock(m_name, object, "freed twice or not from this pool");
#endif
  header->magic = kDeadMagic;
  if (header->state == kHandedOut &&
      m_cachedCount.load(std::memory_order_relaxed) < m_cap) {
    std::lock_guard<std::mutex> hold(m_lock);
    uint32_t count = m_cachedCount.load(std::memory_order_relaxed);
    if (count < m_cap && !m_closed.load(std::memory_order_relaxed)) {
      header->state = kCached;
      header->next = m_head.load(std::memory_order_relaxed);
      Poison(header, m_objectSize);
      m_head.store(header, std::memory_order_relaxed);
      m_cachedCount.store(count + 1, std::memory_order_relaxed);
      return;
    }
  }
  header->state = 0;
  ::operator delete(header);
}

void CBlockPool::FreeCached() {
  Header* list = nullptr;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    list = m_head.exchange(nullptr, std::memory_order_relaxed);
    m_cachedCount.store(0, std::memory_order_relaxed);
  }
  while (list != nullptr) {
    Header* next = list->next;
    Unpoison(list, m_objectSize);
    ::operator delete(list);
    list = next;
  }
}

void CBlockPool::FreeAllPools() {
  std::lock_guard<std::mutex> hold(g_poolsLock);
  for (CBlockPool* pool = g_pools; pool != nullptr; pool = pool->m_nextPool) pool->FreeCached();
}
