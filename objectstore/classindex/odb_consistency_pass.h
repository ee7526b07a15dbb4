// The class index's consistency pass: brings each class entry's index
// descriptors in line with the class registry. Trees of descriptors that no
// longer match (or carry the rebuild mark) are discarded, descriptors the
// registry added or changed are built from the class's objects through an
// object cursor, and descriptors the registry dropped are removed with their
// trees. The identifier index (descriptor 0) is never touched. An inherited
// descriptor only adds the class's objects to its defining class's tree.
//
// The store runs it as CheckIndexes(1, true) holding its read/write lock
// exclusively, between its notifications 0x200 and 0x201; the pass takes no
// lock itself. Store threads under the store lock.
#ifndef VT_OBJECTSTORE_CLASSINDEX_ODB_CONSISTENCY_PASS_H_
#define VT_OBJECTSTORE_CLASSINDEX_ODB_CONSISTENCY_PASS_H_

#include <cstdint>

class COdbConsistencyPass {
 public:
  // 1 when anything changed, else 0. -84 (a file error) when the store's
  // format is older than 0x301 and the registry asks for an inherited
  // index; descriptors before it keep their changes. A class without entry
  // answers 0.
  static int CheckIndexes(int32_t class_id, bool deep);
};

#endif  // VT_OBJECTSTORE_CLASSINDEX_ODB_CONSISTENCY_PASS_H_
