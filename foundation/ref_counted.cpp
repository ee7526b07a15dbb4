/*
 * AtomicAdd returns the new count, so exactly one releaser sees -1 and deletes.
 */
#include "foundation/ref_counted.h"

int CRefCounted::Release() {
  if (AtomicAdd(&m_count, -1) == -1) {
    delete this;
    return 1;
  }
  return 0;
}

void CRefCounted::AddRef() { AtomicAdd(&m_count, 1); }

CRefCounted::~CRefCounted() { m_count.store(-1, std::memory_order_relaxed); }
