// Class-index operations on the current store's class index.
#include "objectstore/classindex/odb_class_index.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "objectstore/classindex/odb_class_index_host.h"
#include "objectstore/objects/odb_class_info.h"
#include "objectstore/format/odb_exception.h"
#include "objectstore/btree/odb_id_select.h"
#include "objectstore/store/odb_location.h"
#include "objectstore/classindex/odb_object_cursor.h"
#include "objectstore/btree/odb_select.h"
#include "objectstore/classindex/odb_subclass_list.h"

// Gives null both for a null store and for one that has no class index, so callers test the result
// once.
COdbClassIndexHost* OdbClassIndexHost(COdbStoreBase* store) {
  return dynamic_cast<COdbClassIndexHost*>(store);
}

// For operations that cannot go on without a class index: the lack of one is raised as
// kOdbErrNoFormat instead of being returned as null.
COdbClassIndexHost& OdbCurrentClassIndexHost() {
  COdbClassIndexHost* host = OdbClassIndexHost(OdbCurrentStore());
  if (host == nullptr) ThrowIfOSError(kOdbErrNoFormat);
  return *host;
}

void COdbClassIndexHost::AddClass(COdbPersistClassInfo* info) { COdbClassIndex::AddClass(info); }

namespace {

// Null means either that the current store is no class-index host or that the host supplied no
// tree; lookups treat both as an empty index.
COdbNodeBase* ClassIndexRoot(bool create) {
  COdbClassIndexHost* host = OdbClassIndexHost(OdbCurrentStore());
  return host != nullptr ? host->GetClassIndex(create) : nullptr;
}

// The argument carries the address of an int32_t total that must outlive the walk. Returning 0
// keeps the walk going, since a visitor's nonzero result ends it.
intptr_t AddCountStep(COdbNodeBase* leaf, int index, intptr_t, intptr_t argument) {
  *reinterpret_cast<int32_t*>(argument) += static_cast<COdbClass*>(leaf)->Entry(index).object_count;
  return 0;
}

// The classes whose subclasses this thread's deep walk is visiting, outermost
// first; null outside a walk. Sound subclass lists form a tree, so a class
// met again among its own ancestors is a damaged file (the walk would never
// end). The visit function runs outside the walk: a walk it starts is a new
// one.
thread_local std::vector<int32_t>* tAncestors = nullptr;

// Swaps the thread's ancestor list and puts the former one back at scope end, also when an
// exception passes through. VisitEntry uses it with null around the callback and with the list
// around the descent.
class CAncestorsScope {
 public:
  explicit CAncestorsScope(std::vector<int32_t>* ancestors)
      : m_saved(std::exchange(tAncestors, ancestors)) {}
  ~CAncestorsScope() { tAncestors = m_saved; }
  CAncestorsScope(const CAncestorsScope&) = delete;
  CAncestorsScope& operator=(const CAncestorsScope&) = delete;

 private:
  std::vector<int32_t>* m_saved;
};

// Visits one entry, then (deep) the classes below it.
intptr_t VisitEntry(COdbClass* leaf, int index, intptr_t context, bool forward, bool deep,
                    OdbNodeVisitor function, intptr_t argument) {
  COdbRefPtr<COdbNodeBase> hold(leaf);
  // The ID is copied before the callback runs, because the callback may move or remove the entry
  // and the later lookup needs the ID.
  const int32_t class_id = leaf->Entry(index).class_id;
  // Read before the scope below hides it. It is null for the first class of a walk, which then
  // supplies its own list.
  std::vector<int32_t>* ancestors = tAncestors;
  {
    CAncestorsScope outside(nullptr);
    COdbObjectIDScope object_class(class_id);
    intptr_t r = function(leaf, index, context, argument);
    // A nonzero result goes straight back to the caller, and the subclasses of this class are not
    // visited.
    if (r != 0) return r;
  }
  if (!deep) return 0;
  std::vector<int32_t> own;
  if (ancestors == nullptr) ancestors = &own;
  // If A lists B and B lists A, the list grows to [A, B] and the second meeting with A raises
  // kOdbErrCompat. The check follows the callback, so A is visited once more before the error. A
  // class met again on a separate branch passes, because its earlier ID has been popped.
  if (std::find(ancestors->begin(), ancestors->end(), class_id) != ancestors->end()) {
    ThrowIfOSError(kOdbErrCompat);
  }
  ancestors->push_back(class_id);
  // Removes the ID on every way out, exceptions included. It is declared before the inner scope,
  // so the thread's old list is restored first and the pop comes after.
  struct Pop {
    std::vector<int32_t>* ancestors;
    ~Pop() { ancestors->pop_back(); }
  } pop{ancestors};
  CAncestorsScope inside(ancestors);
  // The visit may have changed the class index: find the entry again.
  int again = 0;
  COdbClass* now = COdbClassIndex::FindClassEntry(class_id, &again);
  // A callback may remove the class it was given; the descent then ends quietly.
  if (now == nullptr) return 0;
  COdbRefPtr<COdbNodeBase> hold_now(now);
  COdbNodeBase* list = now->GetSubclassRoot(again);
  if (list == nullptr) return 0;
  COdbRefPtr<COdbNodeBase> hold_list(list);
  return COdbSubclass::ForEachSubclass(list, forward, 0, function, argument);
}

// Carries the new default container through the visitor's integer argument. A null location asks
// for the default to be cleared.
struct DefaultContainerStep {
  COdbPersist* location;
};

intptr_t SetDefaultStep(COdbNodeBase* leaf, int index, intptr_t, intptr_t argument) {
  auto* step = reinterpret_cast<DefaultContainerStep*>(argument);
  OdbClassEntry& e = static_cast<COdbClass*>(leaf)->Entry(index);
  if (step->location != nullptr) {
    e.default_container.SetObject(step->location);
  } else {
    // Both halves of the reference must go: a container reference counts as set when either its
    // object or its ID is present, so a leftover ID would keep the default alive.
    e.default_container.ReleaseObject();
    e.default_container.SetIDField(0);
  }
  leaf->SetDirty(kOdbChanged);
  return 0;
}

// Names the entry whose use counts are being rebuilt. CountUses holds the node for the whole walk,
// so the plain pointer stays good.
struct CountUsesStep {
  COdbClass* node;
  int entry;
  int32_t class_id;
};

intptr_t CountUsesVisit(COdbNodeBase* leaf, int index, intptr_t, intptr_t argument) {
  auto* step = reinterpret_cast<CountUsesStep*>(argument);
  const OdbClassEntry& e = static_cast<COdbClass*>(leaf)->Entry(index);
  for (int d = 1; d < e.index_count; ++d) {
    // Counts only indexes that the subclass took from the class being counted; those it defines
    // itself or got from elsewhere do not add a use.
    if (e.descriptors[d].defining_class != step->class_id) continue;
    int k = step->node->FindIndexDescriptor(step->entry, e.descriptors[d].index_class,
                                            e.descriptors[d].key_tag);
    // The descriptor is matched by index class and key tag because its position can differ between
    // the two classes. Requiring at least 1 leaves out both a failed search and the identifier
    // index at 0.
    if (k >= 1) ++step->node->Entry(step->entry).descriptors[k].use_count;
  }
  return 0;
}

}  // namespace

// With create set, a missing tree is made, but no entry for the class is added. The hold inside
// covers the root during the search, not the returned leaf, so a caller that needs the leaf across
// other calls must hold it itself. When the tree is missing, the index comes back as 0.
COdbClass* COdbClassIndex::FindClassEntry(int32_t class_id, int* index, bool create) {
  *index = 0;
  COdbNodeBase* root = ClassIndexRoot(create);
  if (root == nullptr) return nullptr;
  COdbRefPtr<COdbNodeBase> hold(root);
  COdbClassIDScope node_class(kOdbClassClass);
  COdbIDSelect select(class_id);
  return static_cast<COdbClass*>(root->Find(&select, index));
}

// An unknown class gives -1 while a known class without objects gives 0, a difference AddClass
// relies on. With deep set, the subclass counts are added to the same variable: 5 own objects and
// subclasses with 2 and 3 give 10.
int32_t COdbClassIndex::CountObjects(int32_t class_id, bool deep) {
  int index = 0;
  COdbClass* leaf = FindClassEntry(class_id, &index);
  if (leaf == nullptr) return -1;
  COdbRefPtr<COdbNodeBase> hold(leaf);
  int32_t count = leaf->Entry(index).object_count;
  if (deep) {
    if (COdbNodeBase* list = leaf->GetSubclassRoot(index)) {
      COdbRefPtr<COdbNodeBase> hold_list(list);
      COdbSubclass::ForEachSubclass(list, true, 0, &AddCountStep,
                                    reinterpret_cast<intptr_t>(&count));
    }
  }
  return count;
}

int32_t COdbClassIndex::IndexUseCount(int32_t class_id, int32_t index_class, uint32_t key_tag) {
  int index = 0;
  COdbClass* leaf = FindClassEntry(class_id, &index);
  if (leaf == nullptr) return -1;
  COdbRefPtr<COdbNodeBase> hold(leaf);
  const int d = leaf->FindIndexDescriptor(index, index_class, key_tag);
  // A class that lacks this descriptor gives -1, the same as a class that is not in the index.
  return d < 0 ? -1 : leaf->GetUseCount(index, d);
}

intptr_t COdbClassIndex::ForEachClass(int32_t class_id, intptr_t context, bool forward, bool deep,
                                      OdbNodeVisitor function, intptr_t argument) {
  COdbClassIDScope node_class(kOdbClassClass);
  COdbNodeBase* root = ClassIndexRoot(false);
  if (root == nullptr) return 0;
  COdbRefPtr<COdbNodeBase> hold(root);
  // A class ID limits the walk to that entry and, with deep, the classes below it. With ID 0 each
  // entry is a starting point, so a deep walk meets a subclass both by itself and again below its
  // superclass.
  if (class_id != 0) {
    int index = 0;
    COdbClass* leaf = FindClassEntry(class_id, &index);
    if (leaf == nullptr) return 0;
    return VisitEntry(leaf, index, context, forward, deep, function, argument);
  }
  COdbNodeBase* leaf = forward ? root->FirstLeaf() : root->LastLeaf();
  while (leaf != nullptr) {
    COdbRefPtr<COdbNodeBase> hold_leaf(leaf);
    const int n = leaf->GetCount();
    // The callback may change the leaf, so the count is read again on each pass and the starting
    // count caps the number of visits. Going backward through 5 entries gives the indexes 4, 3, 2,
    // 1, 0.
    for (int k = 0; k < n && k < leaf->GetCount(); ++k) {
      const int index = forward ? k : leaf->GetCount() - 1 - k;
      intptr_t r = VisitEntry(static_cast<COdbClass*>(leaf), index, context, forward, deep,
                              function, argument);
      if (r != 0) return r;
    }
    // The neighbour is looked up after the visits, while the hold still keeps the current leaf
    // alive.
    leaf = forward ? leaf->NextLeaf() : leaf->PrevLeaf();
  }
  return 0;
}

// Calls the function for one entry without descending and with a context of 0. A result of 0 can
// mean either that the class is unknown or that the function returned 0.
intptr_t COdbClassIndex::CallForClass(int32_t class_id, OdbNodeVisitor function,
                                      intptr_t argument) {
  int index = 0;
  COdbClass* leaf = FindClassEntry(class_id, &index);
  if (leaf == nullptr) return 0;
  COdbRefPtr<COdbNodeBase> hold(leaf);
  COdbObjectIDScope object_class(class_id);
  return function(leaf, index, 0, argument);
}

intptr_t COdbClassIndex::ForEachIndexEntry(COdbPersist* start, int32_t class_id, int descriptor,
                                           bool deep, OdbNodeVisitor function,
                                           intptr_t argument) {
  // A start object decides the class, whatever class_id was passed.
  if (start != nullptr) class_id = start->GetClassID();
  int index = 0;
  COdbClass* leaf = FindClassEntry(class_id, &index);
  if (leaf == nullptr) return 0;
  COdbRefPtr<COdbNodeBase> hold(leaf);
  intptr_t r = 0;
  // A descriptor number out of range skips this class's own tree but does not stop a deep walk,
  // which still tries the number in the subclasses.
  if (descriptor >= 0 && descriptor < leaf->Entry(index).index_count) {
    const OdbClassIndexDescriptor& d = leaf->Entry(index).descriptors[descriptor];
    if (COdbNodeBase* root = leaf->GetIndexRoot(index, descriptor, false)) {
      COdbRefPtr<COdbNodeBase> hold_root(root);
      // The identifier index of a class whose members another store holds
      // finds them there by ID.
      COdbStoreBase* members = nullptr;
      if (descriptor == 0) {
        OdbClassEntry& e = leaf->Entry(index);
        // Either half marks the reference as set: it may hold a loaded object or just an ID that
        // Resolve has yet to turn into one.
        if (e.member_container.GetID() != 0 || e.member_container.GetObject() != nullptr) {
          if (auto* location =
                  dynamic_cast<COdbContainerLocation*>(e.member_container.Resolve())) {
            members = location->OpenContainer(false);
          }
        }
      }
      COdbMemberStoreScope member_store(members);
      COdbObjectIDScope object_class(class_id);
      // The key tag is global state, so this index's tag is in force only while its entries are
      // walked and the former tag returns at scope end.
      COdbSaveValue<uint32_t> key(gOdbCurrentKeyTag, d.key_tag);
      r = COdbNodeBase::ForEachEntry(root, start, function, argument);
    }
  }
  if (r != 0 || !deep) return r;
  COdbNodeBase* list = leaf->GetSubclassRoot(index);
  if (list == nullptr) return 0;
  COdbRefPtr<COdbNodeBase> hold_list(list);
  return COdbSubclass::ForEachSubclassIndex(list, descriptor, function, argument);
}

// An inherited index has its tree at the class that defined it, not at each subclass. If class 7
// inherits an index from class 3, the search goes to the entry of 3 and finds the descriptor by
// index class and key tag. On false the output arguments are untouched; on true the owner leaf is
// not held for the caller.
bool COdbClassIndex::FindOwner(COdbClass* leaf, int entry, int descriptor,
                               COdbClass** owner_leaf, int* owner_entry, int* owner_descriptor) {
  const OdbClassEntry& e = leaf->Entry(entry);
  const OdbClassIndexDescriptor& d = e.descriptors[descriptor];
  if (d.defining_class == e.class_id) {
    *owner_leaf = leaf;
    *owner_entry = entry;
    *owner_descriptor = descriptor;
    return true;
  }
  int index = 0;
  COdbClass* owner = FindClassEntry(d.defining_class, &index);
  if (owner == nullptr) return false;
  const int k = owner->FindIndexDescriptor(index, d.index_class, d.key_tag);
  if (k < 0) return false;
  *owner_leaf = owner;
  *owner_entry = index;
  *owner_descriptor = k;
  return true;
}

// Returns 1 when the class was entered and 0 for null or an already listed class. The entry goes
// in before the superclass is handled, so a class met again further up the chain ends the
// recursion.
int COdbClassIndex::AddClass(COdbPersistClassInfo* info) {
  if (info == nullptr) return 0;
  const int32_t class_id = info->GetClassID();
  if (CountObjects(class_id, false) != -1) return 0;
  COdbClassIndexHost& host = OdbCurrentClassIndexHost();
  {
    COdbClassIDScope node_class(kOdbClassClass);
    COdbNodeBase* root = host.GetClassIndex(true);
    if (root == nullptr) ThrowIfOSError(kOdbErrNoFormat);
    COdbRefPtr<COdbNodeBase> hold(root);
    COdbIDSelect select(class_id);
    int index = 0, position = 0, match = 0;
    COdbNodeBase* leaf = root->Search(&select, &index, &position, &match);
    // No leaf from the search means there is no entry to insert beside, so the new one goes to the
    // front of the root.
    if (leaf == nullptr) {
      leaf = root;
      index = 0;
    }
    OdbClassEntry entry;
    entry.class_id = class_id;
    entry.clear_at_open = info->GetClearAtOpen();
    const int count = info->GetIndexCount();
    entry.index_count = static_cast<uint8_t>(count);
    for (int k = 0; k < count; ++k) {
      const OdbIndexDescriptor& source = info->GetDescriptor(k);
      OdbClassIndexDescriptor& d = entry.descriptors[k];
      d.index_class = source.index_class;
      d.defining_class = source.defining_class;
      d.key_tag = source.key_tag;
      // Only inherited indexes raise a count at another class. An owner that is not yet listed is
      // passed over.
      if (d.defining_class == class_id) continue;
      int at = 0;
      if (COdbClass* owner = FindClassEntry(d.defining_class, &at)) {
        const int j = owner->FindIndexDescriptor(at, d.index_class, d.key_tag);
        // The unknown count is a marker, not a number; adding 1 to it would turn it into a false
        // count.
        if (j >= 0 && owner->Entry(at).descriptors[j].use_count != kOdbUseCountUnknown) {
          ++owner->Entry(at).descriptors[j].use_count;
        }
      }
    }
    COdbRefPtr<COdbNodeBase> hold_leaf(leaf);
    COdbNodeBase* new_root = leaf->Insert(index, &entry, 0);
    // An insertion that changes the root returns the new one, and the host must record it or later
    // lookups would start from the old root.
    if (new_root != nullptr) host.SetClassIndex(new_root, 0);
  }
  const int32_t superclass = info->GetSuperclassID(0);
  // With C below B below A and none listed, C is entered first, then B, then A; A gets B as a
  // subclass, and last B gets C. A superclass ID of 0, or one equal to the class itself, ends the
  // chain.
  if (superclass != 0 && superclass != class_id) {
    int index = 0;
    COdbClass* leaf = FindClassEntry(superclass, &index);
    if (leaf == nullptr) {
      if (COdbPersistClassInfo* super_info = COdbPersistClassInfo::FromID(superclass)) {
        host.AddClass(super_info);
      }
      // Entering the superclass changed the tree, so its leaf and index are looked up afresh.
      leaf = FindClassEntry(superclass, &index);
    }
    if (leaf != nullptr) leaf->AddSubclass(index, class_id);
  }
  return 1;
}

// Works in order: enters an unknown class, places a new object in a container if one applies,
// notes that container for the class, inserts the object into the class's indexes, and raises the
// count last.
void COdbClassIndex::AddObject(COdbPersist* object, COdbStoreBase* target_store) {
  const int32_t class_id = object->GetClassID();
  int index = 0;
  COdbClass* leaf = FindClassEntry(class_id, &index);
  if (leaf == nullptr) {
    COdbPersistClassInfo* info = COdbPersistClassInfo::FromID(class_id);
    if (info == nullptr) ThrowIfOSError(kOdbErrProtocol);
    OdbCurrentClassIndexHost().AddClass(info);
    leaf = FindClassEntry(class_id, &index);
    if (leaf == nullptr) ThrowIfOSError(kOdbErrNoFormat);
  }
  COdbStoreBase* const current = OdbCurrentStore();
  COdbStoreBase* container = nullptr;
  if (object->GetMark() == 0) {
    // A new object goes into the file of the store named for it; a store
    // that turns out to be this one places nothing a second time.
    COdbStoreBase* place = target_store;
    // Naming the current store counts as naming none, so the class's default container, and after
    // it the host's class store, still gets its say.
    if (place == nullptr || place == current) {
      // The class's default container, else the store's own default.
      place = nullptr;
      auto* location =
          dynamic_cast<COdbContainerLocation*>(leaf->Entry(index).default_container.Resolve());
      if (location != nullptr) {
        place = location->OpenContainer(true);
      } else {
        place = OdbCurrentClassIndexHost().GetClassStore(0);
      }
    }
    // When the choice comes to null or the current store, container stays null: the object gets no
    // second placement and no member container is noted.
    if (place != nullptr && place != current) {
      // The target is the current store only during the placement; the index work below must run
      // against this store again.
      COdbSaveValue<COdbObjectStore*> in_target(gOdbCurrentStore, OdbObjectStore(place));
      place->AddObject(object, 0, 0);
      container = place;
    }
  } else if (object->GetStore() != current) {
    container = object->GetStore();
  }
  if (container != nullptr) {
    // The placement may have changed the class index.
    leaf = FindClassEntry(class_id, &index);
    if (leaf == nullptr) ThrowIfOSError(kOdbErrNoFormat);
    OdbClassEntry& e = leaf->Entry(index);
    // The first container to receive a member is remembered, and later objects placed elsewhere do
    // not replace it.
    if (e.member_container.GetID() == 0 && e.member_container.GetObject() == nullptr) {
      auto location = COdbRefPtr<COdbPersist>::Adopt(
          OdbCurrentClassIndexHost().KnownLocationOf(container));
      // Looking up the location may change the class index too, so the write goes through a new
      // lookup and not through the reference taken above.
      leaf = FindClassEntry(class_id, &index);
      if (leaf == nullptr) ThrowIfOSError(kOdbErrNoFormat);
      if (location) {
        leaf->Entry(index).member_container.SetObject(location.get());
        leaf->SetDirty(kOdbChanged);
      }
    }
  }
  // The hold starts only here because the leaf may have been replaced several times before. From
  // now on it must survive insertions into other trees.
  COdbRefPtr<COdbNodeBase> hold(leaf);
  COdbObjectIDScope object_class(class_id);
  for (int d = 0; d < leaf->Entry(index).index_count; ++d) {
    COdbClass* owner = nullptr;
    int oe = 0, od = 0;
    if (!FindOwner(leaf, index, d, &owner, &oe, &od)) continue;
    COdbRefPtr<COdbNodeBase> hold_owner(owner);
    OdbClassIndexDescriptor& desc = owner->Entry(oe).descriptors[od];
    // An index marked for rebuild gets no single entries; RemoveEntries passes it over in the same
    // way.
    if (desc.rebuild != 0) continue;
    COdbClassIDScope node_class(desc.index_class);
    COdbSaveValue<uint32_t> key(gOdbCurrentKeyTag, desc.key_tag);
    COdbNodeBase* root = owner->GetIndexRoot(oe, od, true);
    COdbRefPtr<COdbNodeBase> hold_root(root);
    COdbNodeBase* new_root = COdbNodeBase::InsertByKey(root, object);
    // The new root belongs to the owner's descriptor, since the subclasses reach this tree through
    // it.
    if (new_root != nullptr) owner->SetIndexRoot(oe, od, new_root, false);
  }
  // Counting comes after the insertions, so an exception from one of them leaves the count as it
  // was.
  ++leaf->Entry(index).object_count;
  leaf->SetDirty(kOdbChanged);
}

// Both removals lower the object count; they differ in how the entry in the identifier index,
// descriptor 0, is found.
void COdbClassIndex::RemoveObject(COdbPersist* object) { RemoveEntries(object, false); }

void COdbClassIndex::RemoveIndexEntry(COdbPersist* object) { RemoveEntries(object, true); }

void COdbClassIndex::RemoveEntries(COdbPersist* object, bool entries_only) {
  const int32_t class_id = object->GetClassID();
  int index = 0;
  COdbClass* leaf = FindClassEntry(class_id, &index);
  if (leaf == nullptr) return;
  COdbRefPtr<COdbNodeBase> hold(leaf);
  // Deleting entries may give up references to the object, which is still needed for the keys of
  // the remaining indexes.
  COdbRefPtr<COdbPersist> hold_object(object);
  COdbObjectIDScope object_class(class_id);
  --leaf->Entry(index).object_count;
  leaf->SetDirty(kOdbChanged);
  // Going downward leaves the identifier index for last, so the other keys are built while the
  // object is still in that tree.
  for (int d = leaf->Entry(index).index_count - 1; d >= 0; --d) {
    // An object of this store has its identifier node as parent, so its entry is found there
    // without a key search. With entries_only, or for an object of another store, descriptor 0
    // goes through the key lookup like the others.
    if (d == 0 && !entries_only && object->GetStore() == OdbCurrentStore()) {
      auto* parent = dynamic_cast<COdbNodeBase*>(object->GetParent());
      if (parent == nullptr) continue;
      const int at = parent->IndexOfEntryObject(object);
      if (at < 0) continue;
      COdbClassIDScope node_class(leaf->Entry(index).descriptors[0].index_class);
      COdbNodeBase* new_root = parent->DeleteEntry(at, object);
      if (new_root != nullptr) leaf->SetIndexRoot(index, 0, new_root, false);
      continue;
    }
    COdbClass* owner = nullptr;
    int oe = 0, od = 0;
    if (!FindOwner(leaf, index, d, &owner, &oe, &od)) continue;
    COdbRefPtr<COdbNodeBase> hold_owner(owner);
    OdbClassIndexDescriptor& desc = owner->Entry(oe).descriptors[od];
    if (desc.rebuild != 0) continue;
    COdbClassIDScope node_class(desc.index_class);
    COdbSaveValue<uint32_t> key_tag(gOdbCurrentKeyTag, desc.key_tag);
    COdbNodeBase* root = owner->GetIndexRoot(oe, od, false);
    if (root == nullptr) continue;
    COdbRefPtr<COdbNodeBase> hold_root(root);
    COdbPersistClassInfo* info = COdbPersistClassInfo::FromID(desc.index_class);
    if (info == nullptr || info->GetKeySelectFunction() == nullptr) continue;
    // The key comes from the object's present values, so the indexed fields must not change before
    // this call, or the search would look in the wrong place.
    std::unique_ptr<COdbSelect> key(reinterpret_cast<COdbSelect*>(
        info->GetKeySelectFunction()(kOdbRequestGetKey, nullptr, object)));
    if (key == nullptr) continue;
    int at = 0;
    COdbNodeBase* found = root->Find(key.get(), &at);
    key.reset();
    if (found == nullptr) continue;
    COdbNodeBase* new_root = found->DeleteEntry(at, object);
    if (new_root != nullptr) owner->SetIndexRoot(oe, od, new_root, false);
  }
  OdbClassEntry& e = leaf->Entry(index);
  // Once no members are left, the container is forgotten, and the next object stored elsewhere can
  // set a new one.
  if (e.object_count <= 0) {
    e.member_container.RefreshID();
    e.member_container.ReleaseObject();
    e.member_container.SetIDField(0);
  }
}

// Enters the class first if it is not listed, and returns without an error if it has no class
// information. The lookup only makes sure that the entry exists; the change itself is made by
// SetDefaultStep, for the subclasses too when deep is set.
void COdbClassIndex::SetDefaultContainer(COdbPersist* location, int32_t class_id, bool deep) {
  int index = 0;
  COdbClass* leaf = FindClassEntry(class_id, &index);
  if (leaf == nullptr) {
    COdbPersistClassInfo* info = COdbPersistClassInfo::FromID(class_id);
    if (info == nullptr) return;
    OdbCurrentClassIndexHost().AddClass(info);
    leaf = FindClassEntry(class_id, &index);
    if (leaf == nullptr) return;
  }
  DefaultContainerStep step{location};
  ForEachClass(class_id, 0, true, deep, &SetDefaultStep, reinterpret_cast<intptr_t>(&step));
}

void COdbClassIndex::SetClearAtOpen(int32_t class_id, uint32_t flag) {
  int index = 0;
  COdbClass* leaf = FindClassEntry(class_id, &index);
  if (leaf == nullptr) return;
  OdbClassEntry& e = leaf->Entry(index);
  // The flag can only be switched on here: passing 0 does nothing, and a value already set is not
  // replaced.
  if (e.clear_at_open == 0 && flag != 0) {
    e.clear_at_open = flag;
    leaf->SetDirty(kOdbChanged);
  }
}

void COdbClassIndex::ClearTransient(bool force) {
  COdbNodeBase* root = ClassIndexRoot(false);
  if (root == nullptr) return;
  COdbRefPtr<COdbNodeBase> hold(root);
  COdbClassIDScope node_class(kOdbClassClass);
  root->ClearTransient(force ? 1 : 0);
}

// ---------------------------------------------------------------------------
// COdbClass members that walk the class index.

void COdbClass::CountUses(int entry) {
  OdbClassEntry& e = m_entries[entry];
  for (int d = 1; d < e.index_count; ++d) {
    // An index defined here starts at 1 for the class itself, an inherited one at 0. The walk then
    // adds 1 for each visited subclass that carries it, so an index found in three subclasses ends
    // at 4.
    e.descriptors[d].use_count = e.descriptors[d].defining_class == e.class_id ? 1 : 0;
  }
  COdbRefPtr<COdbNodeBase> hold(this);
  COdbNodeBase* list = GetSubclassRoot(entry);
  if (list == nullptr) return;
  COdbRefPtr<COdbNodeBase> hold_list(list);
  CountUsesStep step{this, entry, e.class_id};
  COdbSubclass::ForEachSubclass(list, true, 0, &CountUsesVisit, reinterpret_cast<intptr_t>(&step));
}

int COdbClass::ClearTransient(int force) {
  COdbRefPtr<COdbNodeBase> hold(this);
  for (int i = 0; i < m_count; ++i) {
    const int32_t class_id = m_entries[i].class_id;
    // Without force only classes marked clear_at_open are handled. Force adds the unmarked ones,
    // which lose just their temporary objects further down.
    if (force == 0 && m_entries[i].clear_at_open == 0) continue;
    if (m_entries[i].index_count == 0) continue;
    {
      COdbClassIDScope node_class(m_entries[i].descriptors[0].index_class);
      // A class without an identifier tree has nothing to clear, and asking without create keeps
      // this test from making one.
      if (GetIndexRoot(i, 0, false) == nullptr) continue;
    }
    COdbObjectIDScope object_class(class_id);
    // A marked class loses whole trees and has its count set to 0 at once, without a visit to each
    // object.
    if (m_entries[i].clear_at_open != 0) {
      for (int d = 0; d < m_entries[i].index_count; ++d) {
        COdbClassIDScope node_class(m_entries[i].descriptors[d].index_class);
        COdbSaveValue<uint32_t> key(gOdbCurrentKeyTag, m_entries[i].descriptors[d].key_tag);
        DiscardIndexTree(i, d);
      }
      m_entries[i].object_count = 0;
      SetDirty(kOdbChanged);
      continue;
    }
    // Temporary objects of the class go one by one through a cursor.
    COdbObjectCursor cursor(GetStore(), class_id, nullptr, false, 1, 0, true);
    COdbPersist* object = cursor.CurrentObject();
    while (object != nullptr) {
      if ((object->GetFlags() & kOdbFlagTemporary) != 0) {
        cursor.RemoveCurrent();
        // After a removal the loop asks for the current object, counting on the cursor to stand on
        // the one that followed; moving on as well would skip it.
        object = cursor.CurrentObject();
      } else {
        object = cursor.NextObject();
      }
    }
  }
  return 0;
}
