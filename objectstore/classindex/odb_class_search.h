// Searching classes by select: choosing the index that serves a select best
// for a class entry, and the one-shot search over a class (and, deep, the
// classes below it) that the store's FindBySelect runs. A class whose chosen
// index is shared with other classes is searched with its walk restricted
// to the class itself, so each object is found once, under its own class.
//
// Store threads under the store lock, the store's read/write lock held
// shared by the caller.
#ifndef VT_OBJECTSTORE_CLASSINDEX_ODB_CLASS_SEARCH_H_
#define VT_OBJECTSTORE_CLASSINDEX_ODB_CLASS_SEARCH_H_

#include <cstdint>
#include <vector>

#include "objectstore/classindex/odb_class_index_node.h"

class COdbClassSet;
class COdbSelect;

class COdbClassSearch {
 public:
  // 1 when a descriptor of the entry serves `select` (its number and
  // defining class in the outs), else 0. Scores come from each index
  // class's key-select function ("ncsp"); ties keep the earlier descriptor.
  // With `walked`, a candidate whose defining class is in the set answers 0.
  static int ChooseIndex(COdbClass* leaf, int entry, COdbClassSet* walked, COdbSelect* select,
                         int* descriptor, int32_t* defining_class);
  // The defining class of the index to walk for the class and select
  // (outs: descriptor, index class, key tag; defaults the identifier
  // index), or 0. Without a select, the class id.
  static int32_t IndexForSelect(int32_t class_id, COdbSelect* select, int* descriptor,
                                int32_t* index_class, uint32_t* key_tag);
  // With a function: function(leaf, index, b, a) for every match until one
  // answers non-zero (answered). Without: every match appended to the
  // array `a` (a std::vector<COdbPersist*>*, one reference each; answers
  // 0), or with a null `a` the first match, with a reference for the
  // caller, as the answer.
  static intptr_t FindBySelect(int32_t class_id, COdbSelect* select, bool deep,
                               OdbNodeVisitor function, intptr_t a, int16_t b);
  // The owner of the index to walk for (leaf, entry) and `select`: its
  // leaf, entry, descriptor and whether an index serves the select (else
  // the class's identifier index). False when there is no owner.
  static bool ChooseOwner(COdbClass* leaf, int entry, COdbSelect* select, COdbClass** owner,
                          int* owner_entry, int* owner_descriptor, bool* served);
};

#endif  // VT_OBJECTSTORE_CLASSINDEX_ODB_CLASS_SEARCH_H_
