// COdbIDSelect: the select by which the whole store asks for the object with
// a given ID (FindByID, the class index, the engine's look-ups). It is a
// COdbLongSelect on the field "ID  "; with ID 0 it matches any object.
//
// One static slot serves the common case without a heap allocation: the
// first ID select made while the slot is free is placed in it, every other
// one on the heap; deleting the one in the slot frees the slot. Make them
// with New (or new) and delete them normally. Store threads only.
#ifndef VT_OBJECTSTORE_BTREE_ODB_ID_SELECT_H_
#define VT_OBJECTSTORE_BTREE_ODB_ID_SELECT_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "objectstore/btree/odb_long_select.h"

class COdbIDSelect final : public COdbLongSelect {
 public:
  explicit COdbIDSelect(int32_t id);

  static std::unique_ptr<COdbIDSelect> New(int32_t id) {
    return std::unique_ptr<COdbIDSelect>(new COdbIDSelect(id));
  }
  // Writes the value with WriteID.
  void WriteObject(COdbStream& stream, uint32_t label) const override;

  static void* operator new(size_t size);
  static void operator delete(void* block, size_t size);

  // Whether `select` lives in the static slot (tests).
  static bool InSlotForTesting(const COdbIDSelect* select);
};

#endif  // VT_OBJECTSTORE_BTREE_ODB_ID_SELECT_H_
