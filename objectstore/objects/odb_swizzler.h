// COdbSwizzler is a reference to a persistent object held as a pointer, or
// only as the object's ID until it is needed: {object, ID, owner}. The owner
// is the persistent object that contains the reference; it is marked changed
// when the stored ID changes. Resolve looks the object up by ID in the
// owner's store (or the current store); in this system swizzlers refer to
// container locations (class -39). A resolved object is held by one
// reference.
//
// Store threads only, under the store lock.
#ifndef VT_OBJECTSTORE_OBJECTS_ODB_SWIZZLER_H_
#define VT_OBJECTSTORE_OBJECTS_ODB_SWIZZLER_H_

#include <cstdint>
#include <utility>

#include "objectstore/objects/odb_class_info.h"
#include "objectstore/objects/odb_persist.h"

class COdbSwizzler {
 public:
  explicit COdbSwizzler(COdbPersist* owner = nullptr,
                        int32_t class_id = kOdbClassContainerLocation)
      : m_owner(owner), m_classId(class_id) {}
  ~COdbSwizzler() { ReleaseObject(); }
  COdbSwizzler(const COdbSwizzler&) = delete;
  COdbSwizzler& operator=(const COdbSwizzler&) = delete;

  // The object, looked up by ID when only the ID is held (null for ID 0 or
  // when it is not found). Borrowed: the swizzler keeps the reference.
  COdbPersist* Resolve() {
    if (m_object == nullptr && m_id != 0) {
      COdbStoreBase* store = m_owner ? m_owner->GetStore() : nullptr;
      m_object = COdbPersist::FindByID(store, m_classId, m_id, true, nullptr, 0, -1);
    }
    return m_object;
  }
  // The same with one reference added for the caller.
  COdbPersist* ResolveWithReference() {
    COdbPersist* object = Resolve();
    if (object) object->AddRef();
    return object;
  }

  // Holds `object` (a reference is added) and takes its ID.
  void SetObject(COdbPersist* object) {
    if (object) object->AddRef();
    ReleaseObject();
    m_object = object;
    SetIDFromObject();
  }
  // Copies the object's ID when it differs, marking the owner changed.
  void RefreshID() {
    if (m_object && m_object->GetID() != m_id) SetIDFromObject();
  }
  void SetIDFromObject() {
    if (m_object == nullptr) return;
    m_id = m_object->GetID();
    if (m_owner) m_owner->SetDirty(kOdbChanged);
  }
  // Keeps only `id`: the ID is refreshed and the object released first.
  void SetID(int32_t id) {
    RefreshID();
    ReleaseObject();
    m_id = id;
  }
  // Lets the object go, keeping its ID.
  void ReleaseObject() {
    if (COdbPersist* old = std::exchange(m_object, nullptr)) old->ReleaseRef();
  }

  COdbPersist* GetObject() const { return m_object; }
  int32_t GetID() const { return m_id; }
  // Sets the ID field only (a loader reading the reference).
  void SetIDField(int32_t id) { m_id = id; }

 private:
  COdbPersist* m_object = nullptr;
  int32_t m_id = 0;
  COdbPersist* m_owner;
  int32_t m_classId;
};

#endif  // VT_OBJECTSTORE_OBJECTS_ODB_SWIZZLER_H_
