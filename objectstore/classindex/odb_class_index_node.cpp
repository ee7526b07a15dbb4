// Class-index leaves. Loaded roots of an entry (its descriptor trees and its
// subclass list) are children of the node: one reference each, parent this
// node. Entry moves hand them over uncounted (SetEntry copies the pointers,
// ReleaseEntry forgets them at the old place).
#include "objectstore/classindex/odb_class_index_node.h"

#include <cstring>

#include "objectstore/classindex/odb_class_index_host.h"
#include "objectstore/objects/odb_class_info.h"
#include "objectstore/format/odb_exception.h"
#include "objectstore/format/odb_file_format.h"
#include "objectstore/btree/odb_inode.h"
#include "objectstore/objects/odb_memory.h"
#include "objectstore/streams/odb_stream.h"
#include "objectstore/classindex/odb_subclass_list.h"
#include "objectstore/format/odb_value.h"

namespace {

// The stored layout of an entry changes at these versions: up to 0x200 a fixed number of
// descriptors with filler fields, from 0x301 a defining class per descriptor, from 0x400 a key
// tag, from 0x501 two container IDs per entry. ReadObject, WriteObject, EntryLength and
// DescriptorLength test the same limits and must change together, or the stream and the extent
// stop matching.
constexpr uint32_t kVersion200 = 0x200;
constexpr uint32_t kVersion301 = 0x301;
constexpr uint32_t kVersion400 = 0x400;
constexpr uint32_t kVersion501 = 0x501;

// A null format counts as 0x500: defining class and key tag are stored, the container IDs (from
// 0x501) are not.
uint32_t VersionOf(const COdbFileFormat* format) { return format ? format->version : 0x500; }
int DescriptorsPerEntry(const COdbFileFormat* format) {
  return format ? format->descriptors_per_entry : kOdbMaxIndexDescriptors;
}

// Lets a node's loaded entry objects go (they stay stored); used before a
// node of a discarded tree is emptied.
void ReleaseOwnedEntries(COdbNodeBase* node) {
  // Nodes that do not own their entry objects are left as they are, so no reference is dropped
  // that the node does not hold.
  if (!node->OwnsEntryObjects()) return;
  for (int i = 0; i < node->GetCount(); ++i) {
    COdbPersist* object = node->LoadedEntryObject(i);
    if (object == nullptr) continue;
    // The node forgets the pointer before the reference goes, so it never points to a freed
    // object. The parent test spares an object that another node has taken over.
    node->ReleaseEntry(i);
    if (object->GetParent() == node) object->SetParent(nullptr);
    object->ReleaseRef();
  }
}

// Clears the caller's pointer first, so code that runs during the release finds the slot empty.
// The stored mark is untouched, and the tree can be loaded again by it.
void ReleaseLoaded(COdbNodeBase*& root) {
  if (COdbNodeBase* old = root) {
    root = nullptr;
    old->SetParent(nullptr);
    old->ReleaseRef();
  }
}

}  // namespace

// Visitor for Apply that frees one node below a root. Its zero answer keeps the walk going. It
// stops at root nodes, which is why the getters of this class set the root bit on what they load.
intptr_t OdbFreeNodeWalk(COdbPersist* object, intptr_t, intptr_t, intptr_t) {
  // Keeps the node alive to the end of the function, although the parent's reference is dropped
  // below.
  COdbRefPtr<COdbPersist> hold(object);
  if (object->IsRoot()) return 0;
  auto* node = dynamic_cast<COdbNodeBase*>(object);
  if (node == nullptr) return 0;
  // The node's ID field serves as its entry position in the parent. The parent must forget the
  // node before its space is given back.
  if (COdbNodeBase* parent = node->GetParentNode()) parent->ReleaseEntry(node->GetID());
  node->SetParent(nullptr);
  ReleaseOwnedEntries(node);
  node->DiscardEntries();
  node->RemoveFromFile();
  node->ReleaseRef();  // the reference the parent held
  return 0;
}

// Frees the file space of a whole tree but leaves the caller's reference on the root alone;
// SetIndexRoot and DiscardIndexTree drop theirs afterwards.
void OdbDiscardTree(COdbNodeBase* root, int32_t node_class) {
  COdbClassIDScope node_id(node_class);
  COdbRefPtr<COdbNodeBase> hold(root);
  // The 1 asks Apply to load nodes that are not in memory. Without it their file space would stay
  // taken.
  root->Apply(&OdbFreeNodeWalk, 0, 1, -1);
  // The walk leaves the root alone; its space goes back too.
  ReleaseOwnedEntries(root);
  if (root->GetCount() > 0) root->DiscardEntries();
  root->RemoveFromFile();
}

// ---------------------------------------------------------------------------

COdbClass::COdbClass() : COdbNode(0, true, nullptr), m_store(OdbCurrentStore()) {}

// Releases what is loaded for entries below m_count. Slots above it must already have been
// emptied, as ReleaseEntry does when an entry moves away.
COdbClass::~COdbClass() {
  for (int i = 0; i < m_count; ++i) ReleaseEntryRoots(m_entries[i]);
}

// Goes through the whole descriptor array, not just index_count. Marks are kept, so this frees
// memory and no file space.
void COdbClass::ReleaseEntryRoots(OdbClassEntry& entry) {
  for (OdbClassIndexDescriptor& d : entry.descriptors) ReleaseLoaded(d.root);
  ReleaseLoaded(entry.subclass_root);
  if (COdbPersist* reserved = entry.reserved_object) {
    entry.reserved_object = nullptr;
    reserved->SetParent(nullptr);
    reserved->ReleaseRef();
  }
  entry.member_container.ReleaseObject();
  entry.default_container.ReleaseObject();
}

COdbPersist* COdbClass::Make() { return new COdbClass(); }

COdbClass* COdbClass::Create() {
  // The adopting pointer frees the node if AddToFile throws; Detach then hands the one reference
  // to the caller.
  COdbRefPtr<COdbClass> node = COdbRefPtr<COdbClass>::Adopt(new COdbClass());
  node->SetIDField(kOdbClassClass);
  node->AddToFile();
  return node.Detach();
}

int COdbClass::GetCapacity() const {
  // CapacityLimit can lower the capacity but not raise it above the size of the entry array.
  return kOdbClassNodeCapacity < CapacityLimit() ? kOdbClassNodeCapacity : CapacityLimit();
}

// Bytes of one entry without its descriptors. With no format: 7 + 4 + 4 + 4 = 19. With 4-byte
// widths, version 0x200 gives 19 + 1 = 20 and version 0x501 gives 19 + 8 = 27.
uint32_t COdbClass::EntryLength(const COdbFileFormat* format) {
  const uint32_t v = VersionOf(format);
  const uint32_t mark = format ? format->mark_width : 4;
  const uint32_t id = format ? format->id_width : 4;
  uint32_t length = 7 + id + mark + (v <= kVersion200 ? 4 : mark);
  if (v <= kVersion200) length += 1;
  if (v >= kVersion501) length += 2 * id;
  return length;
}

// Bytes of one descriptor. With 4-byte widths: version 0x200 gives 4 + 4 + 4 = 12 (the last 4 are
// filler), 0x301 also 12 (now with the defining class), and 0x400 gives 16 with the key tag.
uint32_t COdbClass::DescriptorLength(const COdbFileFormat* format) {
  const uint32_t v = VersionOf(format);
  const uint32_t mark = format ? format->mark_width : 4;
  const uint32_t id = format ? format->id_width : 4;
  const uint32_t tag = format ? format->tag_width : 4;
  uint32_t length = id + mark;
  if (v >= kVersion301) length += id;
  if (v >= kVersion400) length += tag;
  if (v <= kVersion200) length += 4;
  return length;
}

// Room is reserved for a full leaf with the format's full number of descriptors, whatever is in
// use now. Adding an entry or a descriptor therefore needs no larger extent.
uint32_t COdbClass::GetFileLength(const COdbFileFormat* format) const {
  return COdbNode::GetFileLength(format) +
         kOdbClassNodeCapacity *
             (EntryLength(format) + DescriptorsPerEntry(format) * DescriptorLength(format));
}

// Reads entries in the order in which WriteObject writes them. Root pointers are set to null
// without a release, so loaded roots must be let go before an entry is read again.
void COdbClass::ReadObject(COdbStream& stream, uint32_t tag) {
  COdbNode::ReadObject(stream, tag);
  const COdbFileFormat* format = stream.GetReadFormat();
  const uint32_t v = VersionOf(format);
  const int per_entry = DescriptorsPerEntry(format);
  for (int i = 0; i < m_count; ++i) {
    OdbClassEntry& e = m_entries[i];
    e.clear_at_open = stream.ReadBool(OdbFourCC("clro")) ? 1 : 0;
    // Versions before 0x501 store no containers; the zeros then stand for none.
    int32_t member = 0, fallback = 0;
    if (v >= kVersion501) {
      member = stream.ReadID(kOdbTagID);
      fallback = stream.ReadID(kOdbTagID);
    }
    // The old object goes before the new ID is set, so the reference cannot pair an object with
    // another object's ID.
    e.member_container.ReleaseObject();
    e.member_container.SetIDField(member);
    e.default_container.ReleaseObject();
    e.default_container.SetIDField(fallback);
    const uint8_t subclasses = stream.ReadChar(OdbFourCC("nsub"));
    const uint8_t indexes = stream.ReadChar(OdbFourCC("nidx"));
    if (v <= kVersion200) stream.ReadChar(kOdbTagNull);
    // A count the fixed arrays or the node's extent cannot hold is damage.
    if (indexes > kOdbMaxIndexDescriptors || indexes > per_entry ||
        per_entry > kOdbMaxIndexDescriptors) {
      // Cuts the node back to the entries read in full before the error is raised. With damage in
      // entry 3, m_count becomes 3 and entries 0 to 2 stay usable for the destructor.
      m_count = static_cast<uint8_t>(i);
      ThrowIfOSError(kOdbErrCompat);
    }
    e.class_id = stream.ReadLong(kOdbTagID);
    e.object_count = stream.ReadLong(OdbFourCC("nobj"));
    e.subclass_count = subclasses;
    e.subclass_mark = stream.ReadMark(OdbFourCC("subm"));
    e.subclass_root = nullptr;
    if (v <= kVersion200) {
      stream.ReadLong(kOdbTagNull);
      e.reserved_mark = 0;
    } else {
      e.reserved_mark = stream.ReadMark(OdbFourCC("resm"));
    }
    e.reserved_object = nullptr;
    e.index_count = indexes;
    // Up to 0x200 the file holds per_entry descriptors whatever the count says. All of them must
    // be consumed, or the next entry would start at the wrong byte.
    const int stored = v <= kVersion200 ? per_entry : indexes;
    for (int d = 0; d < kOdbMaxIndexDescriptors; ++d) {
      OdbClassIndexDescriptor& desc = e.descriptors[d];
      // Slots beyond the stored ones are reset too, so nothing of an earlier entry remains in
      // them.
      desc = OdbClassIndexDescriptor{};
      if (d >= stored) continue;
      desc.index_class = stream.ReadLong(OdbFourCC("icls"));
      desc.root_mark = stream.ReadMark(OdbFourCC("root"));
      if (v <= kVersion200) stream.ReadLong(kOdbTagNull);
      // Before 0x301 a stored index belongs to the class itself, so the entry's own class ID fills
      // in. Resize refuses to convert inherited indexes to those versions for this reason.
      desc.defining_class = v >= kVersion301 ? stream.ReadLong(OdbFourCC("dcls")) : e.class_id;
      desc.key_tag = v >= kVersion400 ? stream.ReadTag(OdbFourCC("ktag")) : kOdbTagNull;
    }
  }
}

// Raises kOdbErrNoFormat when an entry has more indexes than the target format can hold. The
// fields then follow the order of ReadObject.
void COdbClass::WriteObject(COdbStream& stream, uint32_t tag) {
  const COdbFileFormat* format = stream.GetWriteFormat();
  const uint32_t v = VersionOf(format);
  const int per_entry = DescriptorsPerEntry(format);
  // Refused before a byte is written: the extent has room for per_entry.
  for (int i = 0; i < m_count; ++i) {
    if (m_entries[i].index_count > per_entry) ThrowIfOSError(kOdbErrNoFormat);
  }
  COdbNode::WriteObject(stream, tag);
  for (int i = 0; i < m_count; ++i) {
    OdbClassEntry& e = m_entries[i];
    stream.WriteBool(e.clear_at_open != 0, OdbFourCC("clro"));
    if (v >= kVersion501) {
      for (COdbSwizzler* ref : {&e.member_container, &e.default_container}) {
        // The container may have got another ID since the reference noted one. The current ID is
        // taken over before writing, and the node is marked changed because its content now
        // differs.
        if (ref->GetObject() != nullptr && ref->GetObject()->GetID() != ref->GetID()) {
          ref->RefreshID();
          SetDirty(kOdbChanged);
        }
        stream.WriteID(ref->GetID(), kOdbTagID);
      }
    }
    stream.WriteChar(e.subclass_count, OdbFourCC("nsub"));
    stream.WriteChar(e.index_count, OdbFourCC("nidx"));
    if (v <= kVersion200) stream.WriteChar(0, kOdbTagNull);
    stream.WriteLong(e.class_id, kOdbTagID);
    stream.WriteLong(e.object_count, OdbFourCC("nobj"));
    stream.WriteMark(e.subclass_mark, OdbFourCC("subm"));
    if (v <= kVersion200) {
      stream.WriteLong(0, kOdbTagNull);
    } else {
      stream.WriteMark(e.reserved_mark, OdbFourCC("resm"));
    }
    // Old versions need the full number of descriptors. With 2 indexes and per_entry 5, two real
    // descriptors and three blank ones are written.
    const int stored = v <= kVersion200 ? per_entry : e.index_count;
    for (int d = 0; d < stored; ++d) {
      const OdbClassIndexDescriptor blank{};
      const OdbClassIndexDescriptor& desc = d < e.index_count ? e.descriptors[d] : blank;
      stream.WriteLong(desc.index_class, OdbFourCC("icls"));
      stream.WriteMark(desc.root_mark, OdbFourCC("root"));
      if (v <= kVersion200) stream.WriteLong(0, kOdbTagNull);
      if (v >= kVersion301) stream.WriteLong(desc.defining_class, OdbFourCC("dcls"));
      if (v >= kVersion400) stream.WriteTag(desc.key_tag, OdbFourCC("ktag"));
    }
  }
}

// Answers the class ID, by which the index orders its entries, from the entry itself. Other tags
// and positions outside 0 to m_count - 1 go to the base class.
bool COdbClass::GetEntryValue(int index, uint32_t tag, uint32_t type, void* out, size_t size) {
  if (tag == kOdbTagID && index >= 0 && index < m_count) {
    const int32_t id = m_entries[index].class_id;
    OdbConvertValue(&id, kOdbTypeLong, out, type, size);
    return true;
  }
  return COdbNode::GetEntryValue(index, tag, type, out, size);
}

// Makes the destination refer to the same container as the source. The source ID is refreshed
// first because it is copied at the end.
void COdbClass::CopyContainer(COdbSwizzler& destination, COdbSwizzler& source,
                              bool /*add_reference*/) {
  source.RefreshID();
  if (destination.GetObject() != source.GetObject()) {
    // A source that has just an ID is resolved when the destination still holds an object, so that
    // object is replaced by the right one. When neither has an object, the ID alone is copied and
    // nothing is loaded.
    if (source.GetObject() == nullptr && source.GetID() != 0) source.Resolve();
    destination.SetObject(source.GetObject());
  }
  destination.SetIDField(source.GetID());
}

// Copies an entry without counting references on its roots. The mover must then call ReleaseEntry
// on the old place and EntryPlaced on the new one; otherwise two entries would share one
// reference.
void COdbClass::SetEntry(int index, const void* source_entry, int /*flag*/) {
  // The const is cast away because CopyContainer refreshes and may resolve the source's
  // references.
  auto& source = *const_cast<OdbClassEntry*>(static_cast<const OdbClassEntry*>(source_entry));
  OdbClassEntry& e = m_entries[index];
  // Copying an entry onto itself changes nothing.
  if (&source == &e) return;
  e.class_id = source.class_id;
  e.object_count = source.object_count;
  e.clear_at_open = source.clear_at_open;
  CopyContainer(e.member_container, source.member_container, true);
  CopyContainer(e.default_container, source.default_container, false);
  e.subclass_count = source.subclass_count;
  e.subclass_mark = source.subclass_mark;
  e.subclass_root = source.subclass_root;
  e.index_count = source.index_count;
  for (int d = 0; d < kOdbMaxIndexDescriptors; ++d) e.descriptors[d] = source.descriptors[d];
  e.reserved_mark = source.reserved_mark;
  e.reserved_object = source.reserved_object;
}

// Forgets the roots and their marks at a place whose entry has moved or gone. It drops no
// reference and frees no file space.
void COdbClass::ReleaseEntry(int index) {
  // The limit is the array size, not m_count, so a slot just cut off by a smaller count can still
  // be cleared.
  if (index < 0 || index >= kOdbClassNodeCapacity) return;
  OdbClassEntry& e = m_entries[index];
  // After a move to another node the root may already have its new parent, which must stay. In a
  // move within one node the parent is still this, so EntryPlaced has to run after ReleaseEntry.
  if (e.subclass_root != nullptr && e.subclass_root->GetParent() == this) {
    e.subclass_root->SetParent(nullptr);
  }
  e.subclass_mark = 0;
  e.subclass_root = nullptr;
  for (OdbClassIndexDescriptor& d : e.descriptors) {
    if (d.root != nullptr && d.root->GetParent() == this) d.root->SetParent(nullptr);
    d.root_mark = 0;
    d.root = nullptr;
    d.use_count = kOdbUseCountUnknown;
  }
  e.reserved_object = nullptr;
}

// Second half of a move: the roots that SetEntry copied get this node as parent. ReplaceChild and
// ReleaseChild find a child by pointer, but the child finds its owner through this link.
void COdbClass::EntryPlaced(int index) {
  OdbClassEntry& e = m_entries[index];
  if (e.subclass_root != nullptr) e.subclass_root->SetParent(this);
  for (OdbClassIndexDescriptor& d : e.descriptors) {
    if (d.root != nullptr) d.root->SetParent(this);
  }
  if (e.reserved_object != nullptr) e.reserved_object->SetParent(this);
}

// Forgets a loaded root but keeps its mark, so GetIndexRoot or GetSubclassRoot can load it again.
// The reference is left to the caller. The use count becomes unknown and is counted anew when next
// asked for.
void COdbClass::ReleaseChild(COdbPersist* child) {
  for (int i = 0; i < m_count; ++i) {
    OdbClassEntry& e = m_entries[i];
    if (e.subclass_root == child) {
      child->SetParent(nullptr);
      e.subclass_root = nullptr;
      return;
    }
    for (int d = 0; d < kOdbMaxIndexDescriptors; ++d) {
      if (e.descriptors[d].root == child) {
        child->SetParent(nullptr);
        e.descriptors[d].root = nullptr;
        e.descriptors[d].use_count = kOdbUseCountUnknown;
        break;
      }
    }
  }
}

// Swaps one root for another, for example when a tree gets a new top node. Pointer and mark change
// together; a null new child sets the mark to 0, which means no tree. References are not counted
// here. Answers 1 when a slot matched, else 0.
int COdbClass::ReplaceChild(COdbPersist* old_child, COdbPersist* new_child) {
  if (old_child == nullptr) return 0;
  auto* new_root = static_cast<COdbNodeBase*>(new_child);
  bool replaced = false;
  for (int i = 0; i < m_count; ++i) {
    OdbClassEntry& e = m_entries[i];
    COdbNodeBase** slot = nullptr;
    uint32_t* mark = nullptr;
    if (e.subclass_root == old_child) {
      slot = &e.subclass_root;
      mark = &e.subclass_mark;
    } else {
      for (OdbClassIndexDescriptor& d : e.descriptors) {
        if (d.root == old_child) {
          slot = &d.root;
          mark = &d.root_mark;
          break;
        }
      }
    }
    if (slot == nullptr) continue;
    // Clears the slot and the old child's parent. The slot and mark pointers stay valid, since the
    // entry itself does not move.
    ReleaseChild(old_child);
    *slot = new_root;
    *mark = new_root != nullptr ? new_root->GetMark() : 0;
    if (new_root != nullptr) new_root->SetParent(this);
    replaced = true;
  }
  if (replaced) SetDirty(kOdbChanged);
  return replaced ? 1 : 0;
}

// Answers the loaded root, else loads it by its mark, else makes an empty one when `create` is
// set. Null means that the descriptor has no tree. The reference belongs to the entry, not to the
// caller.
COdbNodeBase* COdbClass::GetIndexRoot(int entry, int descriptor, bool create) {
  OdbClassIndexDescriptor& d = m_entries[entry].descriptors[descriptor];
  if (d.root != nullptr) return d.root;
  COdbRefPtr<COdbNodeBase> hold(this);
  COdbNodeBase* root = nullptr;
  if (d.root_mark != 0) {
    COdbClassIDScope node_class(d.index_class);
    root = LoadNode(d.index_class, d.root_mark, this, d.index_class);
    // A tree's root by its place, whatever its stored flags say: the walks
    // that free a tree's children stop at it.
    root->SetRootBit(true);
  } else if (create) {
    COdbClassIDScope node_class(d.index_class);
    // The adopting pointer frees the new root if AddToFile throws. Detach leaves its reference to
    // the entry.
    COdbRefPtr<COdbPersist> made =
        COdbRefPtr<COdbPersist>::Adopt(COdbPersist::CreateByClassID(d.index_class));
    if (!made) ThrowIfOSError(kOdbErrProtocol);
    root = static_cast<COdbNodeBase*>(made.get());
    root->SetParent(this);
    root->SetIDField(d.index_class);
    root->AddToFile();
    made.Detach();
  }
  // The root must be kept even when empty: a new one has no entries yet and would otherwise be
  // discarded at once.
  if (root != nullptr) SetIndexRoot(entry, descriptor, root, true);
  return m_entries[entry].descriptors[descriptor].root;
}

// Takes over the caller's reference on the root. An empty root is freed with its file space unless
// `keep_empty` is set. A null root is ignored, so this cannot be used to clear a descriptor.
void COdbClass::SetIndexRoot(int entry, int descriptor, COdbNodeBase* root, bool keep_empty) {
  OdbClassIndexDescriptor& d = m_entries[entry].descriptors[descriptor];
  if (root == nullptr) return;
  if (root->GetCount() == 0 && !keep_empty) {
    if (d.root == root) d.root = nullptr;
    root->SetParent(this);
    OdbDiscardTree(root, d.index_class);
    root->SetParent(nullptr);
    root->ReleaseRef();
    d.root_mark = 0;
    d.root = nullptr;
    SetDirty(kOdbChanged);
    return;
  }
  root->SetParent(this);
  root->SetIDField(d.index_class);
  // An unchanged mark leaves the node clean, so loading a root causes no write. With stored mark
  // 40, a root at 40 just sets the pointer, while a new root at 52 is recorded and marks the node
  // changed.
  if (root->GetMark() == d.root_mark) {
    d.root = root;
    return;
  }
  d.root = root;
  d.root_mark = root->GetMark();
  SetDirty(kOdbChanged);
}

// Drops a descriptor's tree with all its file space; the descriptor itself stays, with no tree.
void COdbClass::DiscardIndexTree(int entry, int descriptor) {
  OdbClassIndexDescriptor& d = m_entries[entry].descriptors[descriptor];
  // The root is loaded even though it is about to go, because its nodes must be visited to free
  // them. If loading throws, the entry is still unchanged.
  COdbNodeBase* root = GetIndexRoot(entry, descriptor, false);
  // The entry lets go before the tree is freed. If freeing fails half way, no entry points to a
  // partly freed tree.
  d.root = nullptr;
  d.root_mark = 0;
  SetDirty(kOdbChanged);
  if (root == nullptr) return;
  if (COdbClassIndexHost* host = OdbClassIndexHost(GetStore())) {
    // A commit writes the host's root object first, so a tree about to be freed must not stay
    // there.
    if (host->GetRootObject() == root) host->SetRootObject(nullptr);
  }
  try {
    OdbDiscardTree(root, d.index_class);
  } catch (...) {
    // The entry no longer knows the root, so its reference has to be dropped here before the error
    // goes on.
    root->SetParent(nullptr);
    root->ReleaseRef();
    throw;
  }
  root->SetParent(nullptr);
  root->ReleaseRef();
}

// Both halves of the pair must match, since one index class can serve several keys. Answers -1
// when no descriptor in use matches.
int COdbClass::FindIndexDescriptor(int entry, int32_t index_class, uint32_t key_tag) {
  const OdbClassEntry& e = m_entries[entry];
  for (int d = 0; d < e.index_count; ++d) {
    if (e.descriptors[d].index_class == index_class && e.descriptors[d].key_tag == key_tag) {
      return d;
    }
  }
  return -1;
}

// Counted on first demand; ReleaseEntry and ReleaseChild set it back to unknown, which leads to a
// new count here.
int16_t COdbClass::GetUseCount(int entry, int descriptor) {
  if (m_entries[entry].descriptors[descriptor].use_count == kOdbUseCountUnknown) {
    CountUses(entry);
  }
  return m_entries[entry].descriptors[descriptor].use_count;
}

// Loads the subclass list by its mark when needed. Null means the class has no stored or loaded
// list.
COdbNodeBase* COdbClass::GetSubclassRoot(int entry) {
  OdbClassEntry& e = m_entries[entry];
  if (e.subclass_root == nullptr && e.subclass_mark != 0) {
    COdbRefPtr<COdbNodeBase> hold(this);
    COdbClassIDScope node_class(kOdbClassSubclass);
    e.subclass_root = LoadNode(kOdbClassSubclass, e.subclass_mark, this, e.class_id);
    e.subclass_root->SetRootBit(true);
  }
  return e.subclass_root;
}

// Adds a direct subclass, making the list on first use. The count rises on each call without a
// test for duplicates, so a caller must add a subclass once.
void COdbClass::AddSubclass(int entry, int32_t class_id) {
  COdbRefPtr<COdbNodeBase> hold_node(this);
  OdbClassEntry& e = m_entries[entry];
  COdbNodeBase* root = GetSubclassRoot(entry);
  if (root == nullptr) {
    root = COdbSubclass::New(0, GetMark() != 0, this, e.class_id);
    e.subclass_root = root;
    e.subclass_mark = root->GetMark();
  }
  COdbRefPtr<COdbNodeBase> hold(root);
  COdbNodeBase* new_root = COdbSubclass::Append(root, class_id);
  // A null answer from Append means that the root stayed the same. Otherwise the entry must take
  // the new root and its mark, or it would keep pointing into the middle of the tree.
  if (new_root != nullptr) SetSubclassRoot(entry, new_root);
  ++m_entries[entry].subclass_count;
  SetDirty(kOdbChanged);
}

// Takes a root that must not be null. One with entries becomes the list; an empty one gives back
// its file space and its reference, and the mark becomes 0.
void COdbClass::SetSubclassRoot(int entry, COdbNodeBase* root) {
  OdbClassEntry& e = m_entries[entry];
  if (root->GetCount() > 0) {
    e.subclass_root = root;
    e.subclass_mark = root->GetMark();
    root->SetParent(this);
    root->SetIDField(e.class_id);
  } else {
    root->RemoveFromFile();
    if (e.subclass_root == root) e.subclass_root = nullptr;
    root->SetParent(nullptr);
    root->ReleaseRef();
    e.subclass_mark = 0;
    e.subclass_root = nullptr;
  }
  SetDirty(kOdbChanged);
}

namespace {

// Commits a loaded root; a moved root's new mark goes into `mark`.
bool CommitRoot(COdbClass* node, COdbNodeBase* root, uint32_t* mark, COdbStream& stream,
                bool force, bool relocate) {
  COdbRefPtr<COdbNodeBase> hold(root);
  bool changed = root->Commit(stream, force, relocate, true) != 0;
  // The moved root's mark is stored in the owning node, which becomes dirty and is written later
  // in the same commit.
  if (relocate && root->GetMark() != *mark) {
    *mark = root->GetMark();
    node->SetDirty(kOdbChanged);
    changed = true;
  }
  return changed;
}

}  // namespace

// Commits the trees first and the leaf last, so marks that change on the way reach the file with
// it. A busy node answers 0 and is left for later. Otherwise 1 means that something changed.
int COdbClass::Commit(COdbStream& stream, bool force, bool relocate, bool children) {
  if (IsBusy()) return 0;
  COdbRefPtr<COdbNodeBase> hold(this);
  bool changed = false;
  if (children) {
    for (int i = 0; i < m_count; ++i) {
      OdbClassEntry& e = m_entries[i];
      COdbObjectIDScope object_class(e.class_id);
      // Unloaded lists and trees are loaded just for a forced commit; a normal one passes them by.
      if (e.subclass_mark != 0 && (e.subclass_root != nullptr || force)) {
        COdbClassIDScope node_class(kOdbClassSubclass);
        if (COdbNodeBase* root = GetSubclassRoot(i)) {
          changed |= CommitRoot(this, root, &m_entries[i].subclass_mark, stream, force, relocate);
        }
      }
      for (int d = 0; d < m_entries[i].index_count; ++d) {
        OdbClassIndexDescriptor& desc = m_entries[i].descriptors[d];
        COdbClassIDScope node_class(desc.index_class);
        // The tree's key tag is current while its nodes are committed, and the former value
        // returns at the end of each round.
        COdbSaveValue<uint32_t> key(gOdbCurrentKeyTag, desc.key_tag);
        COdbNodeBase* root = desc.root != nullptr ? desc.root
                             : force              ? GetIndexRoot(i, d, false)
                                                  : nullptr;
        if (root == nullptr) continue;
        changed |= CommitRoot(this, root, &m_entries[i].descriptors[d].root_mark, stream, force,
                              relocate);
      }
    }
  }
  if (COdbNode::Commit(stream, force, relocate, children) != 0) changed = true;
  return changed ? 1 : 0;
}

// Visits each entry's index trees, then its subclass list, and the leaf itself last. A non-zero
// answer ends the walk and is passed up.
intptr_t COdbClass::Apply(OdbApplyFunction function, intptr_t a, intptr_t b, intptr_t c) {
  COdbRefPtr<COdbNodeBase> hold(this);
  // Only the low 16 bits of `b` decide whether unloaded roots are loaded: 1 loads them, 0 and
  // 0x10000 do not.
  const bool load = static_cast<int16_t>(b) != 0;
  for (int i = 0; i < m_count; ++i) {
    COdbObjectIDScope object_class(m_entries[i].class_id);
    for (int d = 0; d < m_entries[i].index_count; ++d) {
      COdbClassIDScope node_class(m_entries[i].descriptors[d].index_class);
      COdbNodeBase* root = m_entries[i].descriptors[d].root;
      if (root == nullptr && load) root = GetIndexRoot(i, d, false);
      if (root == nullptr) continue;
      intptr_t r = root->Apply(function, a, b, c);
      if (r != 0) return r;
    }
    COdbNodeBase* list = m_entries[i].subclass_root;
    if (list == nullptr && load) list = GetSubclassRoot(i);
    if (list != nullptr) {
      COdbClassIDScope node_class(kOdbClassSubclass);
      intptr_t r = list->Apply(function, a, b, c);
      if (r != 0) return r;
    }
  }
  return function != nullptr ? COdbNode::Apply(function, a, b, c) : 0;
}

// Frees memory from the loaded trees until *bytes_needed reaches 0. The leaf itself can go only
// when no root is left loaded below it.
int COdbClass::Purge(size_t* bytes_needed) {
  if (IsBusy()) return 0;
  COdbRefPtr<COdbNodeBase> hold(this);
  const int n = m_count;
  bool all_empty = true;
  // Goes on where the last purge stopped, so the first entries are not always the ones to lose
  // their trees. With 5 entries and start 3 the order is 3, 4, 0, 1, 2.
  const int start = m_purgePos < n ? m_purgePos : 0;
  for (int k = 0; k < n; ++k) {
    const int i = (start + k) % n;
    OdbClassEntry& e = m_entries[i];
    // One round more than there are descriptors: the last slot stands for the subclass list.
    for (int slot = 0; slot <= kOdbMaxIndexDescriptors; ++slot) {
      COdbNodeBase** root = nullptr;
      if (slot < kOdbMaxIndexDescriptors) {
        if (slot >= e.index_count) continue;
        root = &e.descriptors[slot].root;
      } else {
        root = &e.subclass_root;
      }
      if (*root != nullptr) {
        COdbClassIDScope node_class(slot < kOdbMaxIndexDescriptors
                                        ? e.descriptors[slot].index_class
                                        : kOdbClassSubclass);
        COdbNodeBase* child = *root;
        if (child->Purge(bytes_needed) != 0) {
          *root = nullptr;  // released by its purge (ReleaseChild cleared it too)
        } else {
          all_empty = false;
        }
      }
      if (*bytes_needed == 0) {
        m_purgePos = static_cast<uint8_t>(i);
        return 0;
      }
    }
    // Containers are let go only after more than four purge attempts. Their current IDs are noted
    // first, so the references can be resolved again later.
    if (gOdbPurgeAttempts > 4) {
      for (COdbSwizzler* ref : {&e.member_container, &e.default_container}) {
        if (ref->GetObject() != nullptr && ref->GetObject()->GetID() != ref->GetID()) {
          SetDirty(kOdbChanged);
        }
        ref->RefreshID();
        ref->ReleaseObject();
      }
    }
  }
  // After a full round the position is the start again: (3 + 5) % 5 = 3. It is 0 for an empty
  // node.
  m_purgePos = static_cast<uint8_t>(n > 0 ? (start + n) % n : 0);
  if (all_empty) return COdbNode::Purge(bytes_needed);
  return 0;
}

// Moves the trees and then the leaf to the space the new format needs. A tree answers its new
// mark, or 0 when the mark stays.
uint32_t COdbClass::Resize(const COdbFileFormat* old_format, const COdbFileFormat* new_format) {
  const uint32_t v = VersionOf(new_format);
  // Checked before anything moves: such an entry cannot be written there.
  for (int i = 0; i < m_count; ++i) {
    const OdbClassEntry& e = m_entries[i];
    if (e.index_count > DescriptorsPerEntry(new_format)) ThrowIfOSError(kOdbErrNoFormat);
    for (int d = 0; d < e.index_count; ++d) {
      // Formats before 0x301 have no field for the defining class. An inherited index would be
      // read back as the class's own, so it is refused.
      if (v < kVersion301 && e.descriptors[d].defining_class != e.class_id) {
        ThrowIfOSError(kOdbErrNoFormat);
      }
    }
  }
  COdbRefPtr<COdbNodeBase> hold(this);
  bool visited = false;
  for (int i = 0; i < m_count; ++i) {
    COdbObjectIDScope object_class(m_entries[i].class_id);
    {
      COdbClassIDScope node_class(kOdbClassSubclass);
      // Loads unloaded trees too, since their stored nodes also need the new size.
      if (COdbNodeBase* list = GetSubclassRoot(i)) {
        visited = true;
        if (uint32_t mark = list->Resize(old_format, new_format)) m_entries[i].subclass_mark = mark;
      }
    }
    for (int d = 0; d < m_entries[i].index_count; ++d) {
      OdbClassIndexDescriptor& desc = m_entries[i].descriptors[d];
      COdbClassIDScope node_class(desc.index_class);
      COdbSaveValue<uint32_t> key(gOdbCurrentKeyTag, desc.key_tag);
      COdbNodeBase* root = GetIndexRoot(i, d, false);
      if (root == nullptr) continue;
      visited = true;
      if (uint32_t mark = root->Resize(old_format, new_format)) {
        m_entries[i].descriptors[d].root_mark = mark;
      }
    }
  }
  const uint32_t answer = COdbNode::Resize(old_format, new_format);
  // Marked changed even when no mark moved, as long as a tree was visited.
  if (visited) SetDirty(kOdbChanged);
  return answer;
}

// Lets the loaded trees and containers go before the base class reverts the node, because
// ReadObject overwrites root pointers without releasing them.
bool COdbClass::Revert() {
  for (int i = 0; i < m_count; ++i) {
    OdbClassEntry& e = m_entries[i];
    for (OdbClassIndexDescriptor& d : e.descriptors) ReleaseLoaded(d.root);
    for (COdbSwizzler* ref : {&e.member_container, &e.default_container}) {
      // A container whose ID has changed since it was noted makes the node dirty, so the refreshed
      // ID is not lost.
      if (ref->GetObject() != nullptr && ref->GetObject()->GetID() != ref->GetID()) {
        SetDirty(kOdbChanged);
      }
      ref->RefreshID();
      ref->ReleaseObject();
    }
    ReleaseLoaded(e.subclass_root);
  }
  return COdbNode::Revert();
}

// ---------------------------------------------------------------------------

void OdbRegisterClassIndexClasses() {
  if (COdbPersistClassInfo::FromID(kOdbClassClass) == nullptr) {
    COdbPersistClassInfo::Register(kOdbClassClass, 0, "COdbClass", &COdbClass::Make);
  }
  if (COdbPersistClassInfo::FromID(kOdbClassSubclass) == nullptr) {
    COdbPersistClassInfo::Register(kOdbClassSubclass, 0, "COdbSubclass", &COdbSubclass::Make);
  }
}
