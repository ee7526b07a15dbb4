// COdbRefPtr<T> holds one reference to a persistent object. Construction from
// a pointer adds a reference (Adopt takes over the caller's instead);
// assignment adds one to the new object before releasing the old, so
// self-assignment is safe; the last release (count below 1) tells the
// object's parent (ReleaseChild) and deletes the object.
//
// Store threads only, under the store lock.
#ifndef VT_OBJECTSTORE_OBJECTS_ODB_REF_PTR_H_
#define VT_OBJECTSTORE_OBJECTS_ODB_REF_PTR_H_

#include <utility>

#include "objectstore/objects/odb_persist.h"

template <typename T>
class COdbRefPtr {
 public:
  COdbRefPtr() = default;
  explicit COdbRefPtr(T* object) : m_object(object) {
    if (m_object) m_object->AddRef();
  }
  COdbRefPtr(const COdbRefPtr& other) : COdbRefPtr(other.m_object) {}
  COdbRefPtr(COdbRefPtr&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
  ~COdbRefPtr() { Release(); }

  // Takes over a reference the caller already holds (a factory's object, a
  // find's answer).
  static COdbRefPtr Adopt(T* object) {
    COdbRefPtr p;
    p.m_object = object;
    return p;
  }

  COdbRefPtr& operator=(T* object) {
    if (object != m_object) {
      if (object) object->AddRef();
      T* old = std::exchange(m_object, object);
      if (old) old->ReleaseRef();
    }
    return *this;
  }
  COdbRefPtr& operator=(const COdbRefPtr& other) { return *this = other.m_object; }
  COdbRefPtr& operator=(COdbRefPtr&& other) noexcept {
    if (this != &other) {
      Release();
      m_object = std::exchange(other.m_object, nullptr);
    }
    return *this;
  }

  void Release() {
    if (T* old = std::exchange(m_object, nullptr)) old->ReleaseRef();
  }
  // Gives up the reference without releasing it.
  T* Detach() { return std::exchange(m_object, nullptr); }

  T* get() const { return m_object; }
  T* operator->() const { return m_object; }
  T& operator*() const { return *m_object; }
  explicit operator bool() const { return m_object != nullptr; }
  bool operator==(const T* other) const { return m_object == other; }
  bool operator==(const COdbRefPtr& other) const { return m_object == other.m_object; }

 private:
  T* m_object = nullptr;
};

#endif  // VT_OBJECTSTORE_OBJECTS_ODB_REF_PTR_H_
