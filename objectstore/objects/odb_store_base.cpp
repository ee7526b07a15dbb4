/*
 * Keeps the stores in memory in a circular list entered at gOdbStoreList, and converts the current
 * and member store pointers. Construction links a store in and destruction takes it out, while
 * PurgeAllStores makes at most one round of the ring.
 */
#include "objectstore/objects/odb_store_base.h"

#include "foundation/store_context.h"

COdbStoreBase* gOdbStoreList;

COdbStoreBase* OdbCurrentStore() { return OdbStoreBase(gOdbCurrentStore); }
void OdbSetCurrentStore(COdbStoreBase* store) { gOdbCurrentStore = OdbObjectStore(store); }
COdbStoreBase* OdbMemberStore() { return OdbStoreBase(gOdbMemberStore); }

COdbStoreBase::COdbStoreBase() {
  if (gOdbStoreList == nullptr) {
    m_next = this;
  } else {
    m_next = gOdbStoreList->m_next;
    gOdbStoreList->m_next = this;
  }
  gOdbStoreList = this;
}

COdbStoreBase::~COdbStoreBase() {
  if (OdbCurrentStore() == this) OdbSetCurrentStore(nullptr);
  if (OdbMemberStore() == this) gOdbMemberStore = nullptr;
  if (m_next == this) {
    gOdbStoreList = nullptr;
    return;
  }
  // Links run forward only, so the predecessor is found by walking round; a store alone in the
  // ring has already returned above.
  COdbStoreBase* before = m_next;
  while (before->m_next != this) before = before->m_next;
  before->m_next = m_next;
  if (gOdbStoreList == this) gOdbStoreList = m_next;
}

bool COdbStoreBase::PurgeAllStores(size_t bytes_needed) {
  COdbStoreBase* start = OdbCurrentStore() ? OdbCurrentStore() : gOdbStoreList;
  if (start == nullptr) return false;
  COdbStoreBase* store = start;
  do {
    if (store->PurgeMemory(bytes_needed)) return true;
    store = store->m_next;
  } while (store != start);
  return false;
}
