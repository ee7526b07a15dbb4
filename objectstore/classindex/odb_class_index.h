// The class-index operations of the current store (gOdbCurrentStore): find a
// class's entry, walk classes and their subclasses with a visiting function,
// register a class with its superclass chain, put an object into every
// index of its class and take it out again, count objects, and drop the
// objects of classes that must not survive a reopening.
//
// A class entry is addressed by (leaf, entry index). Answered leaves carry
// no reference; every operation here holds its own while it works and
// re-finds an entry after a step that may split the class index. Visiting
// functions get (leaf, entry index, context, argument) with
// gOdbCurrentObjectID the entry's class id; a non-zero answer ends a walk.
//
// Store threads under the store lock; the store holds its read/write lock
// around these (shared for look-ups and walks, exclusive for changes).
#ifndef VT_OBJECTSTORE_CLASSINDEX_ODB_CLASS_INDEX_H_
#define VT_OBJECTSTORE_CLASSINDEX_ODB_CLASS_INDEX_H_

#include <cstdint>

#include "objectstore/classindex/odb_class_index_node.h"

class COdbPersistClassInfo;

class COdbClassIndex {
 public:
  // The leaf holding the class's entry and *index, or null.
  static COdbClass* FindClassEntry(int32_t class_id, int* index, bool create = false);
  // Objects of the class (deep: with every class below it); -1 without an
  // entry.
  static int32_t CountObjects(int32_t class_id, bool deep);
  // The use count of the class's descriptor for the pair; -1 when missing.
  static int32_t IndexUseCount(int32_t class_id, int32_t index_class, uint32_t key_tag);
  // With a class id: that class (deep: then its subclasses, depth first).
  // With 0: every entry, ascending (forward) or descending class id. The
  // context of subclasses is their direct superclass.
  static intptr_t ForEachClass(int32_t class_id, intptr_t context, bool forward, bool deep,
                               OdbNodeVisitor function, intptr_t argument);
  static intptr_t CallForClass(int32_t class_id, OdbNodeVisitor function, intptr_t argument);
  // Visits the entries of one descriptor's tree of a class (deep: and of the
  // same descriptor of every class below it).
  static intptr_t ForEachIndexEntry(COdbPersist* start, int32_t class_id, int descriptor,
                                    bool deep, OdbNodeVisitor function, intptr_t argument);
  // 1 when the class was added, 0 when it had an entry already.
  static int AddClass(COdbPersistClassInfo* info);
  // Puts an object that has its ID into every index of its class (own and
  // inherited trees; rebuild-marked ones are skipped), registering the class
  // first when needed. A new object (no file mark) is first placed in
  // `target_store` when that is another store; an object that another
  // store holds is indexed here by ID only. Either way the class's member
  // container becomes the location under which the current store knows
  // that store, when it has none yet and the store knows one.
  static void AddObject(COdbPersist* object, COdbStoreBase* target_store);
  // Takes an object out of every index of its class, the identifier index
  // last (which gives back its file space and the entry's reference).
  static void RemoveObject(COdbPersist* object);
  // Takes the object out of every index of its class by key, the
  // identifier index included, and leaves the object itself (its file
  // space, its holder) alone: the removal of an object that another store
  // holds from this store's indexes.
  static void RemoveIndexEntry(COdbPersist* object);
  // The class's default container becomes `location` (a container
  // location, or null for none); deep: for every class below it too.
  static void SetDefaultContainer(COdbPersist* location, int32_t class_id, bool deep);
  // Sets the flag when it is clear; a set flag is never cleared.
  static void SetClearAtOpen(int32_t class_id, uint32_t flag);
  // Applies ClearTransient to the class-index root.
  static void ClearTransient(bool force);

  // The owner of descriptor `descriptor` of (leaf, entry): the entry itself
  // when it defines the index, else the defining class's entry and its
  // descriptor for the pair. False when that is missing.
  static bool FindOwner(COdbClass* leaf, int entry, int descriptor, COdbClass** owner_leaf,
                        int* owner_entry, int* owner_descriptor);

 private:
  static void RemoveEntries(COdbPersist* object, bool entries_only);
};

#endif  // VT_OBJECTSTORE_CLASSINDEX_ODB_CLASS_INDEX_H_
