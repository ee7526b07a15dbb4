// COdbSaveValue is a scoped setter: construction saves a variable's value and
// stores a new one, destruction puts the saved value back, on every exit,
// by return or exception. The store uses it for the current store, the
// current class id, its busy flags and its committing flag.
//
//   COdbSaveValue<int32_t> class_id(gOdbCurrentClassID, kOdbClassFreeList);
//
// The variable must outlive the setter; one thread (the store lock's holder).
#ifndef VT_OBJECTSTORE_OBJECTS_ODB_SAVE_VALUE_H_
#define VT_OBJECTSTORE_OBJECTS_ODB_SAVE_VALUE_H_

#include <utility>

template <typename T>
class COdbSaveValue {
 public:
  COdbSaveValue(T& variable, T value) : m_variable(variable), m_saved(std::move(variable)) {
    m_variable = std::move(value);
  }
  ~COdbSaveValue() { m_variable = std::move(m_saved); }
  COdbSaveValue(const COdbSaveValue&) = delete;
  COdbSaveValue& operator=(const COdbSaveValue&) = delete;

  const T& Saved() const { return m_saved; }

 private:
  T& m_variable;
  T m_saved;
};

#endif  // VT_OBJECTSTORE_OBJECTS_ODB_SAVE_VALUE_H_
