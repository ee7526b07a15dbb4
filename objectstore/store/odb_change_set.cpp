// The change set and its laundry. Lifetimes: the store owns its change set;
// the change set holds the laundry root by one reference; every laundry
// entry holds its object by one reference, so an object dirtied and then
// let go by its user lives until the commit has written it. The commit walks
// a snapshot of the laundry (each object held meanwhile), because writing or
// reverting an object may record further changes in the same laundry.
#include "objectstore/store/odb_change_set.h"

#include <vector>

#include "objectstore/store/odb_laundry.h"
#include "objectstore/store/odb_lock_guard.h"
#include "objectstore/store/odb_object_store.h"
#include "objectstore/objects/odb_ref_ptr.h"
#include "objectstore/streams/odb_stream.h"

namespace {

int32_t gOdbTransactionSerial = 0;

class CFlagScope {
 public:
  CFlagScope(bool& flag) : m_flag(flag), m_saved(flag) { flag = true; }
  ~CFlagScope() { m_flag = m_saved; }
  CFlagScope(const CFlagScope&) = delete;
  CFlagScope& operator=(const CFlagScope&) = delete;

 private:
  bool& m_flag;
  bool m_saved;
};

void Collect(COdbNodeBase* root, std::vector<COdbRefPtr<COdbPersist>>* out) {
  for (COdbNodeBase* leaf = root->FirstLeaf(); leaf != nullptr; leaf = leaf->NextLeaf()) {
    for (int i = 0; i < leaf->GetCount(); ++i) {
      if (COdbPersist* object = leaf->GetEntryObject(i)) out->emplace_back(object);
    }
  }
}

}  // namespace

COdbTransaction::COdbTransaction(COdbObjectStore* store, int /*unused*/, COdbTransaction* parent,
                                 int32_t serial_id)
    : m_serialId(serial_id != 0 ? serial_id : ++gOdbTransactionSerial),
      m_store(store),
      m_parent(parent) {
  OdbRegisterLaundryClass();
  if (parent == nullptr) return;
  COdbTransaction** link = &parent->m_child;
  while (*link != nullptr) link = &(*link)->m_sibling;
  *link = this;
}

COdbTransaction::~COdbTransaction() {
  {
    COdbLockGuard lock(m_lock, kOdbLockExclusive);
    SetLaundry(nullptr);
  }
  while (m_child != nullptr) delete m_child;  // each unlinks itself
  if (m_parent != nullptr) {
    COdbTransaction** link = &m_parent->m_child;
    while (*link != nullptr && *link != this) link = &(*link)->m_sibling;
    if (*link == this) *link = m_sibling;
  }
}

COdbNodeBase* COdbTransaction::GetLaundry(bool create) {
  if (m_laundry == nullptr && create) {
    auto* leaf = new COdbLaundry();
    leaf->SetRootBit(true);
    m_laundry = leaf;
  }
  return m_laundry;
}

void COdbTransaction::SetLaundry(COdbNodeBase* node) {
  if (node == m_laundry) return;
  if (node != nullptr) node->AddRef();
  COdbNodeBase* old = m_laundry;
  m_laundry = node;
  if (old != nullptr) {
    COdbClassIDScope class_id(kOdbClassLaundry);
    old->ReleaseRef();
  }
}

void COdbTransaction::Install(const OdbLaundryChange& change) {
  if (!change.replace_root) return;
  // The tree handed the owner's reference over to the new root, or dropped
  // it with the emptied old one.
  m_laundry = change.root;
  if (m_laundry != nullptr && m_laundry->GetCount() == 0) SetLaundry(nullptr);
}

void COdbTransaction::AddDirty(COdbPersist* object, int event) {
  COdbLockGuard lock(m_lock, kOdbLockExclusive);
  CFlagScope busy(m_busy);
  COdbNodeBase* root = GetLaundry(true);
  COdbRefPtr<COdbNodeBase> hold(root);
  Install(OdbLaundryChangeState(root, object, event, m_store->DirtyCountField()));
  if (m_laundry != nullptr && m_laundry->GetCount() == 0) SetLaundry(nullptr);
}

int COdbTransaction::Commit(COdbStream& stream, int second, bool force, bool relocate,
                            bool revert) {
  if (m_busy) return 0;
  CFlagScope committing(m_committing);
  int answer = 1;
  for (COdbTransaction* child = m_child; child != nullptr; child = child->m_sibling) {
    if (child->Commit(stream, second, force, relocate, revert) == 0) answer = 0;
  }
  if (m_laundry == nullptr || m_laundry->GetCount() == 0) return answer;
  COdbLockGuard lock(m_lock, kOdbLockExclusive);
  std::vector<COdbRefPtr<COdbPersist>> objects;
  {
    COdbClassIDScope class_id(kOdbClassLaundry);
    Collect(m_laundry, &objects);
  }
  bool all_clean = true;
  for (COdbRefPtr<COdbPersist>& held : objects) {
    COdbPersist* object = held.get();
    if (revert) {
      object->Revert();
    } else if (!object->IsBusy()) {
      if (object->GetMark() != 0) object->WriteObject(stream, kOdbTagObj);
      if (object->GetDirtyState() != kOdbClean) {
        object->SetDirtyBits(kOdbClean);
        m_store->LowerDirtyCount();
      }
    }
    if (object->GetDirtyState() != kOdbClean) all_clean = false;
  }
  if (all_clean) {
    SetLaundry(nullptr);
    return answer;
  }
  for (COdbRefPtr<COdbPersist>& held : objects) {
    if (held->GetDirtyState() != kOdbClean || m_laundry == nullptr) continue;
    COdbNodeBase* root = m_laundry;
    COdbRefPtr<COdbNodeBase> hold(root);
    Install(OdbLaundryRemove(root, held.get()));
  }
  return 0;
}

int COdbTransaction::CountForTesting() {
  if (m_laundry == nullptr) return 0;
  std::vector<COdbRefPtr<COdbPersist>> objects;
  COdbClassIDScope class_id(kOdbClassLaundry);
  Collect(m_laundry, &objects);
  return static_cast<int>(objects.size());
}
