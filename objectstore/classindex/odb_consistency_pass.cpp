/*
 * Brings the stored index descriptors of class entries in line with the registry. CheckOne
 * compares a class's descriptors by position, discards trees that no longer fit, and has
 * BuildDescriptor fill a new or shared tree from the class's own objects. When a discarded tree
 * was shared, MarkInheritors sets rebuild marks on the classes below, and their own CheckOne acts
 * on them. A deep run therefore handles the given class before the classes below it. Changes are
 * made step by step, so an exception leaves the finished steps in place.
 */
#include "objectstore/classindex/odb_consistency_pass.h"

#include "objectstore/classindex/odb_class_index.h"
#include "objectstore/classindex/odb_class_index_host.h"
#include "objectstore/objects/odb_class_info.h"
#include "objectstore/format/odb_exception.h"
#include "objectstore/format/odb_file_format.h"
#include "objectstore/classindex/odb_object_cursor.h"
#include "objectstore/classindex/odb_subclass_list.h"

namespace {

constexpr uint32_t kInheritedIndexFormat = 0x301;

// Compares what identifies an index. The root, use count and rebuild mark are left out, so a
// descriptor can be the same and still need rebuilding.
bool SameIndex(const OdbClassIndexDescriptor& stored, const OdbIndexDescriptor& wanted) {
  return stored.index_class == wanted.index_class &&
         stored.defining_class == wanted.defining_class && stored.key_tag == wanted.key_tag;
}

// Takes descriptor k out of the entry; the later ones move down.
void RemoveDescriptor(COdbClass* leaf, int entry, int k) {
  // With three descriptors and k = 1, descriptor 2 moves to slot 1, slot 2 is cleared and the
  // count becomes 2. k must be below the count.
  OdbClassEntry& e = leaf->Entry(entry);
  for (int d = k; d + 1 < e.index_count; ++d) e.descriptors[d] = e.descriptors[d + 1];
  e.descriptors[e.index_count - 1] = OdbClassIndexDescriptor{};
  --e.index_count;
  leaf->SetDirty(kOdbChanged);
}

// Discards descriptor k's tree; on failure the descriptor goes too.
bool DiscardTree(COdbClass* leaf, int entry, int k) {
  OdbClassIndexDescriptor& d = leaf->Entry(entry).descriptors[k];
  COdbClassIDScope node_class(d.index_class);
  COdbSaveValue<uint32_t> key(gOdbCurrentKeyTag, d.key_tag);
  try {
    // Answers true only if this entry had a tree of its own to discard. If there is no root, a
    // leftover root mark is cleared and the answer is false.
    if (leaf->GetIndexRoot(entry, k, false) == nullptr) {
      if (d.root_mark != 0) leaf->SetDirty(kOdbChanged);
      d.root_mark = 0;
      return false;
    }
    leaf->DiscardIndexTree(entry, k);
  } catch (...) {
    // After a failed discard the tree may be partly gone, so the entry must not keep a descriptor
    // that leads to it. Later descriptors move down before the exception goes on.
    RemoveDescriptor(leaf, entry, k);
    throw;
  }
  return true;
}

// Builds (or, for an inherited index, fills) the tree of registry
// descriptor `wanted` from the class's own objects, then records it as the
// entry's descriptor k.
void BuildDescriptor(int32_t class_id, int k, const OdbIndexDescriptor& wanted) {
  COdbClassIndexHost& host = OdbCurrentClassIndexHost();
  COdbClass* owner = nullptr;
  int owner_entry = 0, owner_descriptor = -1;
  if (wanted.defining_class != class_id) {
    owner = COdbClassIndex::FindClassEntry(wanted.defining_class, &owner_entry);
    if (owner != nullptr) {
      owner_descriptor = owner->FindIndexDescriptor(owner_entry, wanted.index_class, wanted.key_tag);
    }
  }
  const bool inherited = wanted.defining_class != class_id;
  COdbRefPtr<COdbNodeBase> hold_owner(owner);
  COdbNodeBase* root = nullptr;
  bool made_here = false;
  // A tree is needed only if the class has objects of its own. For an inherited index the defining
  // class must also have the descriptor already; if not, just this class's descriptor is recorded
  // and root stays null.
  if (COdbClassIndex::CountObjects(class_id, false) > 0 && (!inherited || owner_descriptor >= 0)) {
    COdbClassIDScope node_class(wanted.index_class);
    COdbSaveValue<uint32_t> key(gOdbCurrentKeyTag, wanted.key_tag);
    COdbNodeBase* original = nullptr;
    // Keeps the shared tree's starting root, so that the failure path can tell whether inserting
    // has replaced it. The defining class may have no tree yet, in which case one is made here and
    // installed there at the end.
    if (inherited) original = root = owner->GetIndexRoot(owner_entry, owner_descriptor, false);
    try {
      if (root == nullptr) {
        COdbRefPtr<COdbPersist> made =
            COdbRefPtr<COdbPersist>::Adopt(COdbPersist::CreateByClassID(wanted.index_class));
        if (!made) ThrowIfOSError(kOdbErrProtocol);
        root = static_cast<COdbNodeBase*>(made.Detach());
        made_here = true;
        root->SetIDField(wanted.index_class);
        // A commit during the build writes the new tree first.
        host.SetRootObject(root);
        root->AddToFile();
      }
      COdbObjectCursor cursor(OdbCurrentStore(), class_id, nullptr, false, 1, 0, true);
      for (COdbPersist* object = cursor.CurrentObject(); object != nullptr;
           object = cursor.NextObject()) {
        COdbObjectIDScope object_class(wanted.defining_class);
        // A non-null answer is a new root and has to replace the old one at once, both for the
        // next insert and, for a tree made here, in the host.
        if (COdbNodeBase* new_root = COdbNodeBase::InsertByKey(root, object)) {
          root = new_root;
          if (made_here) host.SetRootObject(root);
        }
      }
    } catch (...) {
      // A tree made here belongs to nobody yet, so it is taken back from the host, discarded and
      // released.
      if (made_here) {
        if (host.GetRootObject() == root) host.SetRootObject(nullptr);
        OdbDiscardTree(root, wanted.index_class);
        root->ReleaseRef();
      } else if (root != original && root != nullptr) {
        // The shared tree stays in place, with its new root installed.
        owner->SetIndexRoot(owner_entry, owner_descriptor, root, true);
      }
      throw;
    }
  }
  int entry = 0;
  // The entry is looked up after the build, because inserting objects and commits during it may
  // have changed the class index.
  COdbClass* leaf = COdbClassIndex::FindClassEntry(class_id, &entry);
  if (leaf == nullptr) ThrowIfOSError(kOdbErrNoFormat);
  COdbRefPtr<COdbNodeBase> hold(leaf);
  OdbClassEntry& e = leaf->Entry(entry);
  // CheckOne goes up one descriptor at a time, so the count grows by one here: building k = 2 in
  // an entry with two descriptors makes it three.
  if (k >= e.index_count) e.index_count = static_cast<uint8_t>(k + 1);
  // Writing the whole descriptor also clears the rebuild mark. It must come before SetIndexRoot,
  // since it would wipe a root already installed.
  e.descriptors[k] = OdbClassIndexDescriptor{wanted.index_class, wanted.defining_class, 0,
                                             nullptr, wanted.key_tag, kOdbUseCountUnknown, 0};
  leaf->SetDirty(kOdbChanged);
  if (root == nullptr) return;
  if (made_here && host.GetRootObject() == root) host.SetRootObject(nullptr);
  if (inherited) {
    // One more class may now use the shared tree, so the old use count no longer holds.
    owner->Entry(owner_entry).descriptors[owner_descriptor].use_count = kOdbUseCountUnknown;
    owner->SetIndexRoot(owner_entry, owner_descriptor, root, false);
  } else {
    leaf->SetIndexRoot(entry, k, root, false);
  }
}

struct InheritorMark {
  int32_t defining_class;
  int32_t index_class;
  uint32_t key_tag;
};

intptr_t MarkInheritor(COdbNodeBase* node, int index, intptr_t, intptr_t argument) {
  const auto* mark = reinterpret_cast<const InheritorMark*>(argument);
  auto* leaf = static_cast<COdbClass*>(node);
  OdbClassEntry& e = leaf->Entry(index);
  for (int d = 1; d < e.index_count; ++d) {
    OdbClassIndexDescriptor& desc = e.descriptors[d];
    // Descriptors already marked are skipped, so their leaf is not made dirty for nothing. The
    // loop starts at 1 to leave the identifier index alone.
    if (desc.defining_class == mark->defining_class && desc.index_class == mark->index_class &&
        desc.key_tag == mark->key_tag && desc.rebuild == 0) {
      desc.rebuild = 1;
      leaf->SetDirty(kOdbChanged);
    }
  }
  return 0;
}

// A discarded shared tree also held the objects of the classes below that
// inherit it: their descriptors are marked so that their passes put those
// objects back.
void MarkInheritors(COdbClass* leaf, int entry, const OdbClassIndexDescriptor& discarded) {
  COdbNodeBase* list = leaf->GetSubclassRoot(entry);
  if (list == nullptr) return;
  COdbRefPtr<COdbNodeBase> hold(list);
  InheritorMark mark{leaf->Entry(entry).class_id, discarded.index_class, discarded.key_tag};
  COdbSubclass::ForEachSubclass(list, true, 0, &MarkInheritor, reinterpret_cast<intptr_t>(&mark));
}

int CheckOne(int32_t class_id) {
  int entry = 0;
  COdbClass* leaf = COdbClassIndex::FindClassEntry(class_id, &entry);
  if (leaf == nullptr) return 0;
  COdbPersistClassInfo* info = COdbPersistClassInfo::FromID(class_id);
  if (info == nullptr) return 0;
  COdbRefPtr<COdbNodeBase> hold(leaf);
  COdbObjectIDScope object_class(class_id);
  const COdbFileFormat* format = OdbCurrentStore()->GetFileFormat();
  // A store without a file format counts as 0x500, which is new enough for inherited indexes.
  const uint32_t version = format != nullptr ? format->version : 0x500;
  const int registered = info->GetIndexCount();
  bool changed = false;
  int k = 1;
  while (k < registered) {
    const OdbIndexDescriptor& wanted = info->GetDescriptor(k);
    if (wanted.defining_class != class_id && version < kInheritedIndexFormat) {
      ThrowIfOSError(kOdbErrNoFormat);
    }
    // The last round may have rebuilt trees and changed entries, so leaf and entry are fetched
    // again before use.
    leaf = COdbClassIndex::FindClassEntry(class_id, &entry);
    hold = leaf;
    OdbClassEntry& e = leaf->Entry(entry);
    if (k < e.index_count) {
      OdbClassIndexDescriptor& stored = e.descriptors[k];
      stored.use_count = kOdbUseCountUnknown;
      const bool same = SameIndex(stored, wanted);
      if (same && stored.rebuild == 0) {
        ++k;
        continue;
      }
      // The copy is taken first because DiscardTree can change the descriptor, while
      // MarkInheritors still needs its old index class and key tag.
      const OdbClassIndexDescriptor before = stored;
      if (DiscardTree(leaf, entry, k)) {
        changed = true;
        if (before.defining_class == class_id) MarkInheritors(leaf, entry, before);
      }
      if (!same) {
        RemoveDescriptor(leaf, entry, k);
        changed = true;
        // k stays put, because the next stored descriptor has moved into this slot. If the file
        // holds an old index at 1 and the wanted one at 2, the old one goes and the next round
        // finds a match at 1. Once the stored ones run out, the missing index is built.
        continue;
      }
    }
    BuildDescriptor(class_id, k, wanted);
    changed = true;
    ++k;
  }
  leaf = COdbClassIndex::FindClassEntry(class_id, &entry);
  hold = leaf;
  OdbClassEntry& e = leaf->Entry(entry);
  // Slot 0 is kept even when the registry lists no index at all.
  const int first_gone = registered > 0 ? registered : 1;
  for (int d = first_gone; d < e.index_count; ++d) {
    const OdbClassIndexDescriptor before = e.descriptors[d];
    if (DiscardTree(leaf, entry, d) && before.defining_class == class_id) {
      MarkInheritors(leaf, entry, before);
    }
    changed = true;
  }
  if (e.index_count > first_gone) {
    // The slots are cleared after all their trees are gone, so the numbers used by the loop above
    // stay valid.
    for (int d = first_gone; d < e.index_count; ++d) e.descriptors[d] = OdbClassIndexDescriptor{};
    e.index_count = static_cast<uint8_t>(first_gone);
    leaf->SetDirty(kOdbChanged);
  }
  return changed ? 1 : 0;
}

intptr_t CheckStep(COdbNodeBase* node, int index, intptr_t, intptr_t argument) {
  const int32_t class_id = static_cast<COdbClass*>(node)->Entry(index).class_id;
  // The flag is set and not cleared, so one changed class is enough for the whole walk to answer
  // 1.
  if (CheckOne(class_id) != 0) *reinterpret_cast<int*>(argument) = 1;
  return 0;
}

}  // namespace

int COdbConsistencyPass::CheckIndexes(int32_t class_id, bool deep) {
  // The class goes first: classes below can add their objects to a shared tree only once its
  // descriptor exists here, and they must see the rebuild marks this step may set.
  int changed = CheckOne(class_id);
  if (!deep) return changed;
  int entry = 0;
  COdbClass* leaf = COdbClassIndex::FindClassEntry(class_id, &entry);
  if (leaf == nullptr) return changed;
  COdbRefPtr<COdbNodeBase> hold(leaf);
  COdbNodeBase* list = leaf->GetSubclassRoot(entry);
  if (list == nullptr) return changed;
  COdbRefPtr<COdbNodeBase> hold_list(list);
  // The walk reaches every class below, each checked once.
  COdbSubclass::ForEachSubclass(list, true, 0, &CheckStep, reinterpret_cast<intptr_t>(&changed));
  return changed;
}
