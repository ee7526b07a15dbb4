// COdbSubclass, the leaf of a class's subclass list: a small B-tree of class
// ids (the class's direct subclasses) in the order in which they were
// registered in the store. Lists are appended to and walked, never searched
// or shortened. The list's root is a child of the class-index node holding
// the class's entry and carries the owning class's id as its object ID.
//
// Store threads only, under the store lock.
#ifndef VT_OBJECTSTORE_CLASSINDEX_ODB_SUBCLASS_LIST_H_
#define VT_OBJECTSTORE_CLASSINDEX_ODB_SUBCLASS_LIST_H_

#include <cstdint>

#include "objectstore/btree/odb_node.h"

inline constexpr int kOdbSubclassCapacity = 8;

class COdbSubclass final : public COdbEntryNode<int32_t, kOdbSubclassCapacity> {
 public:
  COdbSubclass() : COdbEntryNode<int32_t, kOdbSubclassCapacity>(true) {}

  static COdbPersist* Make();
  // A new list node with `count`, `parent` and object ID `owner_id`; file
  // space when `add_to_file`. The caller owns its reference.
  static COdbSubclass* New(int count, bool add_to_file, COdbPersist* parent, int32_t owner_id);
  // Appends a class id after the list's last entry; answers the new root or
  // null.
  static COdbNodeBase* Append(COdbNodeBase* root, int32_t class_id);
  // Visits every class below the list's owner, depth first (each class
  // before its own subclasses); backwards each list runs from its end. With
  // `start_after`, the walk starts after that id (nothing when it is not in
  // the list). Answers the first non-zero answer.
  static intptr_t ForEachSubclass(COdbNodeBase* root, bool forward, int32_t start_after,
                                  OdbNodeVisitor function, intptr_t argument);
  // ForEachIndexEntry (deep) for each direct subclass in list order.
  static intptr_t ForEachSubclassIndex(COdbNodeBase* root, int descriptor,
                                       OdbNodeVisitor function, intptr_t argument);
  // The ids in list order (tests and diagnostics).
  static void CollectIDs(COdbNodeBase* root, int32_t* out, int capacity, int* count);

  int32_t GetClassID() const override { return kOdbClassSubclass; }
  uint32_t GetFileLength(const COdbFileFormat* format) const override;
  void ReadObject(COdbStream& stream, uint32_t tag) override;
  void WriteObject(COdbStream& stream, uint32_t tag) override;
  bool HasStandardSearch() const override { return false; }
};

#endif  // VT_OBJECTSTORE_CLASSINDEX_ODB_SUBCLASS_LIST_H_
