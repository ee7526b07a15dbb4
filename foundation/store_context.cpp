#include "foundation/store_context.h"

#include <atomic>

#include "foundation/store_lock.h"

COdbObjectStore* gOdbCurrentStore = nullptr;
COdbObjectStore* gOdbMemberStore = nullptr;
uint32_t gOdbCurrentClassID = 0;
uint32_t gOdbCurrentObjectID = 0;
uint32_t gOdbCurrentKeyTag = kOdbNullTag;

namespace {

// Set and read under the store lock; atomic because a context that ends on a
// thread without the lock checks it before taking the lock.
std::atomic<COdbBufferHandover*> g_handover{nullptr};

bool HoldsAny(const COdbSavedBuffers& saved) {
  return saved.readBuffer != nullptr || saved.writeBuffer != nullptr;
}

}  // namespace

COdbWorkingValues COdbWorkingValues::Capture() {
  COdbWorkingValues values;
  values.currentStore = gOdbCurrentStore;
  values.memberStore = gOdbMemberStore;
  values.currentClassID = gOdbCurrentClassID;
  values.currentObjectID = gOdbCurrentObjectID;
  values.currentKeyTag = gOdbCurrentKeyTag;
  return values;
}

void COdbWorkingValues::Apply() const {
  gOdbCurrentStore = currentStore;
  gOdbMemberStore = memberStore;
  gOdbCurrentClassID = currentClassID;
  gOdbCurrentObjectID = currentObjectID;
  gOdbCurrentKeyTag = currentKeyTag;
}

void SetOdbBufferHandover(COdbBufferHandover* handover) {
  g_handover.store(handover, std::memory_order_release);
}

COdbBufferHandover* OdbBufferHandover() { return g_handover.load(std::memory_order_acquire); }

COdbThreadContext::COdbThreadContext(uint32_t flags)
    : m_flags(flags), m_mode((flags & 0x1000) != 0 ? 2 : 1) {
  // Normally made by a store thread at work; anyone else reads the values
  // under the lock too, as other store threads may be changing them.
  CStoreLock& lock = StoreLock();
  bool take = !lock.HeldByCurrentThread();
  if (take) lock.Lock();
  m_saved = COdbWorkingValues::Capture();
  if (take) lock.Unlock();
}

COdbThreadContext::~COdbThreadContext() {
  if (!HoldsAny(m_buffers)) return;
  // The system thread destroys finished threads without holding the store
  // lock; the buffers go back to a pool that store threads share.
  CStoreLock& lock = StoreLock();
  lock.Lock();
  if (COdbBufferHandover* handover = OdbBufferHandover()) handover->GiveBack(&m_buffers);
  lock.Unlock();
}

void COdbThreadContext::Save() {
  m_saved = COdbWorkingValues::Capture();
  if (COdbBufferHandover* handover = OdbBufferHandover()) handover->Save(*this, &m_buffers);
}

void COdbThreadContext::Restore() {
  m_saved.Apply();
  if (COdbBufferHandover* handover = OdbBufferHandover()) handover->Restore(*this, &m_buffers);
}

void COdbThreadContext::RunEntry() {
  Restore();
  if (m_entry != nullptr) SetWakeValue(m_entry(m_entryArgument));
  Save();
}
