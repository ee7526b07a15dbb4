// Index parts. The root's parent is the owner, so the tree's nodes reach
// the owner's store through their parent chain and the owner hears of a new
// root (ReplaceChild). Tree operations answer a new root with the owner's
// reference handed over, and an emptied root drops that reference itself
// after telling the owner (ReplaceChild with null); Install and ReplaceRoot
// therefore never count references.
#include "objectstore/btree/odb_index_part.h"

#include <memory>
#include <type_traits>
#include <vector>

#include "objectstore/space/odb_blob_index.h"
#include "objectstore/objects/odb_class_info.h"
#include "objectstore/format/odb_exception.h"
#include "objectstore/format/odb_file_format.h"
#include "objectstore/format/odb_format.h"
#include "objectstore/btree/odb_inode.h"
#include "objectstore/btree/odb_select.h"
#include "objectstore/streams/odb_stream.h"

class COdbIndexPart::CScope {
 public:
  // Puts the part's store, member class, node class and key tag into the globals that the tree
  // code reads, and the earlier values come back when the scope ends. Scopes nest: RemoveObject
  // opens one and RemoveEntry another inside it.
  explicit CScope(const COdbIndexPart& part)
      : m_store(gOdbCurrentStore, OdbObjectStore(part.GetStore())),
        m_member(gOdbCurrentObjectID, static_cast<uint32_t>(part.m_memberClass)),
        m_class(gOdbCurrentClassID, static_cast<uint32_t>(part.m_nodeClass)),
        m_key(gOdbCurrentKeyTag, part.m_keyTag) {}

 private:
  COdbSaveValue<COdbObjectStore*> m_store;
  COdbSaveValue<uint32_t> m_member;
  COdbSaveValue<uint32_t> m_class;
  COdbSaveValue<uint32_t> m_key;
};

namespace {

// The key select locating `object` in trees of the current node class,
// owned by the caller; null when the class has no key-select function.
std::unique_ptr<COdbSelect> KeyFor(COdbPersist* object) {
  // The class comes from the global, not from a parameter, so the caller must have a CScope open;
  // otherwise the key would be built for whatever node class was current before.
  COdbPersistClassInfo* info = COdbPersistClassInfo::FromID(OdbCurrentClassID());
  if (info == nullptr || info->GetKeySelectFunction() == nullptr) return nullptr;
  return std::unique_ptr<COdbSelect>(reinterpret_cast<COdbSelect*>(
      info->GetKeySelectFunction()(kOdbRequestGetKey, nullptr, object)));
}

// Gives back the file space of every node of the tree (and of the blocks
// its entries hold): the whole tree is loaded first, since a node frees
// only the children it has in memory. The nodes stay in memory, intact, for
// their owner's reference to release.
void FreeTreeSpace(COdbNodeBase* root) {
  for (COdbNodeBase* leaf = root->FirstLeaf(); leaf != nullptr; leaf = leaf->NextLeaf()) {
  }
  if (root->GetMark() != 0) root->RemoveFromFile();
}

bool IsValidMark(uint32_t mark, COdbStream& stream) {
  // Mark 0 stands for "no stored root" and passes. Only marks from a store stream are held against
  // the header size, the granule and the stream's length.
  if (mark == 0 || !stream.IsStoreStream()) return true;
  return mark >= kOdbHeaderSize && mark % kOdbGranule == 0 && mark < stream.GetLength();
}

}  // namespace

COdbIndexPart::COdbIndexPart(COdbPersist* owner, int32_t node_class, uint32_t key_tag,
                             int32_t member_class, bool duplicates, bool arrival_order)
    : m_memberClass(member_class), m_nodeClass(node_class), m_keyTag(key_tag),
      m_owner(owner) {
  if (duplicates) m_flags |= kDuplicates;
  if (arrival_order) m_flags |= kArrival;
  // Run after the initializers so that a null key tag is normalised by the same rule as when a
  // descriptor is read.
  SetNodeClass(node_class, key_tag);
}

COdbIndexPart::~COdbIndexPart() { ReleaseRoot(); }

void COdbIndexPart::SetNodeClass(int32_t id, uint32_t key_tag) {
  m_nodeClass = id;
  m_keyTag = (key_tag == kOdbTagNull && id == kOdbClassIDList) ? kOdbTagID : key_tag;
}

COdbStoreBase* COdbIndexPart::GetStore() const {
  // CScope evaluates this before it changes the current store, so the tree of a part without an
  // owner is worked on in the store that was already current.
  return m_owner != nullptr ? m_owner->GetStore() : OdbCurrentStore();
}

void COdbIndexPart::ReleaseRoot() {
  // The member is cleared before the reference is dropped, and the parent is cut as well, so
  // nothing that runs during the release can reach this root through the part or the owner.
  COdbNodeBase* root = std::exchange(m_root, nullptr);
  if (root == nullptr) return;
  CScope scope(*this);
  root->SetParent(nullptr);
  root->ReleaseRef();
}

uint32_t COdbIndexPart::GetFileLength(const COdbFileFormat* format) {
  if (format == nullptr) return 22;
  // With 4-byte marks, IDs and tags and all optional fields present, version 500 gives 4 + 4 + 4 +
  // 4 + 4 + 2 = 22, the same as the answer without a format; version 501 adds the member location
  // ID and gives 26. The conditions must match those in ReadObject and WriteObject.
  uint32_t length = 4 + static_cast<uint32_t>(OdbMarkSize(format->mark_width));
  if (format->stores_index_class_ids) length += format->id_width;
  if (format->stores_key_tags) length += format->tag_width;
  if (format->stores_member_class) length += format->id_width;
  if (format->version >= kOdbVersion500) length += 2;
  if (format->version >= kOdbVersion501) length += format->id_width;
  return length;
}

void COdbIndexPart::ReadObject(COdbStream& stream) {
  // The loaded root belongs to the old descriptor; if it were kept, GetRoot would go on answering
  // it instead of loading from the new mark.
  ReleaseRoot();
  const COdbFileFormat* format = stream.GetReadFormat();
  const int32_t count = stream.ReadLong(kOdbTagPartCount);
  const uint32_t mark = stream.ReadMark(OdbFourCC("mark"));
  // Both values are checked before either is stored, so a bad record does not overwrite the count
  // and mark.
  if (count < 0 || !IsValidMark(mark, stream)) ThrowIfOSError(kOdbErrCompat);
  m_count = count;
  m_rootMark = mark;
  // These defaults stand for fields an older format does not store: an ID list of general objects,
  // whose null key tag SetNodeClass turns into the ID tag.
  int32_t node_class = kOdbClassIDList;
  uint32_t key_tag = kOdbTagNull;
  m_memberClass = kOdbClassPersist;
  if (format == nullptr || format->stores_index_class_ids) {
    node_class = stream.ReadID(kOdbTagPartNodeClass);
  }
  if (format == nullptr || format->stores_key_tags) key_tag = stream.ReadTag(kOdbTagPartKeyTag);
  if (format == nullptr || format->stores_member_class) m_memberClass = stream.ReadID(OdbFourCC("NPmc"));
  SetNodeClass(node_class, key_tag);
  // The detached flag is not part of the record, so it survives the read; the other flags are
  // cleared and stay off when the format is too old to store them.
  m_flags &= kDetached;
  if (format == nullptr || format->version >= kOdbVersion500) {
    if (stream.ReadBool(kOdbTagPartArrival)) m_flags |= kArrival;
    if (stream.ReadBool(kOdbTagPartDuplicates)) m_flags |= kDuplicates;
  }
  m_memberLocationId = 0;
  if (format != nullptr && format->version >= kOdbVersion501) {
    m_memberLocationId = stream.ReadID(kOdbTagID);
  }
}

// The order and conditions of the fields mirror ReadObject; a field added to one must be added to
// the other and to GetFileLength. Without a format everything but the member location ID is
// written.
void COdbIndexPart::WriteObject(COdbStream& stream) {
  const COdbFileFormat* format = stream.GetWriteFormat();
  stream.WriteLong(m_count, kOdbTagPartCount);
  stream.WriteMark(m_rootMark, OdbFourCC("mark"));
  if (format == nullptr || format->stores_index_class_ids) {
    stream.WriteID(m_nodeClass, kOdbTagPartNodeClass);
  }
  if (format == nullptr || format->stores_key_tags) stream.WriteTag(m_keyTag, kOdbTagPartKeyTag);
  if (format == nullptr || format->stores_member_class) stream.WriteID(m_memberClass, OdbFourCC("NPmc"));
  if (format == nullptr || format->version >= kOdbVersion500) {
    stream.WriteBool(IsArrivalOrder(), kOdbTagPartArrival);
    stream.WriteBool(AllowsDuplicates(), kOdbTagPartDuplicates);
  }
  if (format != nullptr && format->version >= kOdbVersion501) {
    stream.WriteID(m_memberLocationId, kOdbTagID);
  }
}

COdbNodeBase* COdbIndexPart::GetRoot(bool create) {
  if (m_root != nullptr) return m_root;
  if (m_rootMark == 0 && !create) return nullptr;
  // A non-zero answer means another thread has finished the load in the meantime, so its root is
  // returned. Otherwise this thread holds the bit, and the guard below lets it go even when
  // loading throws.
  if (m_loadLock.Acquire(0, &m_root, true) != 0) return m_root;
  COdbBitLock::CHeldBit held(m_loadLock, 0);
  CScope scope(*this);
  COdbNodeBase* node = nullptr;
  if (m_rootMark != 0) {
    node = COdbNodeBase::LoadNode(m_nodeClass, m_rootMark, nullptr, m_nodeClass);
  } else {
    COdbPersist* made = COdbPersist::CreateByClassID(m_nodeClass);
    if (made == nullptr) ThrowMemoryException();
    node = dynamic_cast<COdbNodeBase*>(made);
    // The node class may come from a record and name a class that is not a tree node; the object
    // made for it is released before the error is raised.
    if (node == nullptr) {
      made->ReleaseRef();
      ThrowIfOSError(kOdbErrProtocol);
    }
  }
  // A root's ID is its node class: the tree code loads children with it.
  node->SetIDField(m_nodeClass);
  node->SetRootBit(true);
  node->SetParent(m_owner);
  // Published only after the ID, root bit and parent are set, because the test at the top of this
  // method reads m_root without taking the lock.
  m_root = node;
  // A new root under a stored owner gets file space at once, and the owner is marked changed since
  // its descriptor must now carry the mark. A detached part, or one whose owner has no mark, keeps
  // the new root in memory with mark 0.
  if (m_rootMark == 0 && !IsDetached() && m_owner != nullptr && m_owner->GetMark() != 0) {
    node->AddToFile();
    m_rootMark = node->GetMark();
    m_owner->SetDirty(kOdbChanged);
  }
  return m_root;
}

// Takes over what an insert or delete answered. Null or the same root means the root did not
// change, but the owner is still marked changed because the count in its descriptor has. The
// callers adjust m_count beforehand.
void COdbIndexPart::Install(COdbNodeBase* answer) {
  if (answer != nullptr && answer != m_root) {
    m_root = answer;
    answer->SetParent(m_owner);
    answer->SetIDField(m_nodeClass);
    answer->SetRootBit(true);
    if (answer->GetMark() != m_rootMark) m_rootMark = answer->GetMark();
  }
  if (m_owner != nullptr) m_owner->SetDirty(kOdbChanged);
}

void COdbIndexPart::ReplaceRoot(COdbNodeBase* old_root, COdbNodeBase* new_root) {
  // A tree operation may report a root this part has already let go or replaced; acting on it
  // would overwrite the current root and mark.
  if (old_root != m_root) return;
  m_root = new_root;
  m_rootMark = new_root != nullptr ? new_root->GetMark() : 0;
  if (new_root != nullptr) {
    new_root->SetParent(m_owner);
    new_root->SetIDField(m_nodeClass);
  }
  if (m_owner != nullptr) m_owner->SetDirty(kOdbChanged);
}

bool COdbIndexPart::IsRootStored() {
  return m_root != nullptr ? m_root->GetMark() != 0 : m_rootMark != 0;
}

void COdbIndexPart::AddObject(COdbPersist* object) {
  CScope scope(*this);
  COdbRefPtr<COdbPersist> hold(object);
  COdbNodeBase* root = GetRoot(true);
  COdbRefPtr<COdbNodeBase> hold_root(root);
  // An object that has neither file space nor an ID is added to the store before it enters a
  // stored tree, because an ID-list entry is made from GetID and would otherwise record 0.
  if (object->GetMark() == 0 && root->GetMark() != 0 && object->GetID() == 0) {
    if (COdbStoreBase* store = GetStore()) store->AddObject(object, 0, 0);
  }
  COdbNodeBase* answer = nullptr;
  if (IsArrivalOrder()) {
    // Arrival order ignores keys and appends behind the last entry: with 5 entries in the last
    // leaf, the new one goes to index 5.
    COdbNodeBase* leaf = root->LastLeaf();
    answer = leaf->InsertObject(leaf->GetCount(), object);
  } else {
    std::unique_ptr<COdbSelect> key = KeyFor(object);
    // The early return leaves the count and the owner untouched. Without a key-select function
    // there is no key to look for, so the object is inserted unchecked.
    if (key != nullptr && !AllowsDuplicates()) {
      int index = 0;
      if (root->Find(key.get(), &index) != nullptr) return;
    }
    answer = COdbNodeBase::InsertByKey(root, object);
  }
  ++m_count;
  Install(answer);
}

void COdbIndexPart::InsertEntry(COdbNodeBase* leaf, int index, COdbPersist* object) {
  CScope scope(*this);
  COdbRefPtr<COdbPersist> hold(object);
  if (leaf == nullptr) {
    leaf = GetRoot(true)->FirstLeaf();
    index = 0;
  }
  // The insert may answer a different root; this reference keeps the old one alive until Install
  // has finished.
  COdbRefPtr<COdbNodeBase> hold_root(m_root);
  COdbNodeBase* answer = leaf->InsertObject(index, object);
  ++m_count;
  Install(answer);
}

COdbNodeBase* COdbIndexPart::FindEntry(COdbPersist* object, int* index) {
  COdbNodeBase* root = GetRoot(false);
  if (root == nullptr) return nullptr;
  if (!AllowsDuplicates() && !IsArrivalOrder()) {
    std::unique_ptr<COdbSelect> key = KeyFor(object);
    if (key != nullptr) {
      COdbNodeBase* leaf = root->Find(key.get(), index);
      // Finding the key is not enough: another object may hold the same key, and its entry must
      // not be taken for this one's. As keys are unique here, a mismatch means the object is not a
      // member, and no walk follows.
      if (leaf != nullptr && leaf->GetEntryObject(*index) == object) return leaf;
      return nullptr;
    }
  }
  // Duplicates, or arrival order (whose keys are not sorted): the object's
  // own entry, found by walking.
  for (COdbNodeBase* leaf = root->FirstLeaf(); leaf != nullptr; leaf = leaf->NextLeaf()) {
    for (int i = 0; i < leaf->GetCount(); ++i) {
      if (leaf->GetEntryObject(i) == object) {
        *index = i;
        return leaf;
      }
    }
  }
  return nullptr;
}

void COdbIndexPart::RemoveObject(COdbPersist* object) {
  CScope scope(*this);
  COdbRefPtr<COdbPersist> hold(object);
  int index = 0;
  COdbNodeBase* leaf = FindEntry(object, &index);
  if (leaf != nullptr) RemoveEntry(leaf, index, object);
}

void COdbIndexPart::RemoveEntry(COdbNodeBase* node, int index, COdbPersist* object) {
  if (node == nullptr) return;
  CScope scope(*this);
  COdbRefPtr<COdbPersist> hold(object);
  // This extra reference also makes the reference test below work. While the part still has its
  // reference the old root counts at least 2; when the emptied root has dropped it, only this one
  // is left, the count is 1, and the part must forget the root. If the owner was already told,
  // m_root differs from old_root and that step is skipped.
  COdbRefPtr<COdbNodeBase> hold_root(m_root);
  COdbNodeBase* old_root = m_root;
  COdbNodeBase* answer = node->DeleteEntry(index, object);
  // The count comes from the record and may be lower than the number of entries, so it is kept
  // from going negative, which ReadObject would refuse.
  if (m_count > 0) --m_count;
  if (answer != nullptr) {
    Install(answer);
  } else if (m_root == old_root && old_root != nullptr && old_root->GetCount() == 0 &&
             old_root->GetRefCount() <= 1) {
    ReplaceRoot(old_root, nullptr);
  } else if (m_owner != nullptr) {
    m_owner->SetDirty(kOdbChanged);
  }
}

void COdbIndexPart::RemoveAll() {
  CScope scope(*this);
  COdbNodeBase* root = GetRoot(false);
  if (root != nullptr) {
    // Space is freed while the root still has its parent, since the nodes reach their store
    // through it. Only then is the root cut off and released.
    FreeTreeSpace(root);
    m_root = nullptr;
    root->SetParent(nullptr);
    root->ReleaseRef();
  }
  m_rootMark = 0;
  m_count = 0;
  if (m_owner != nullptr) m_owner->SetDirty(kOdbChanged);
}

intptr_t COdbIndexPart::Apply(OdbApplyFunction function, intptr_t a, intptr_t b, intptr_t c) {
  CScope scope(*this);
  COdbNodeBase* root = GetRoot(false);
  return root != nullptr ? root->Apply(function, a, b, c) : 0;
}

intptr_t COdbIndexPart::ForEach(OdbNodeVisitor function, intptr_t argument) {
  // The header spells the function type out instead of using OdbNodeVisitor; this stops the build
  // if the two ever differ.
  static_assert(std::is_same_v<OdbNodeVisitor,
                               intptr_t (*)(COdbNodeBase*, int, intptr_t, intptr_t)>);
  CScope scope(*this);
  COdbNodeBase* root = GetRoot(false);
  if (root == nullptr) return 0;
  COdbRefPtr<COdbNodeBase> hold(root);
  return COdbNodeBase::ForEachEntry(root, nullptr, function, argument);
}

int COdbIndexPart::Commit(COdbStream& stream, bool force, bool relocate) {
  // A forced commit (into another file) must write the whole tree, loaded
  // or not; otherwise only what is in memory can have changed.
  if (m_root == nullptr && force && m_rootMark != 0) GetRoot(false);
  if (m_root == nullptr) return 0;
  CScope scope(*this);
  COdbRefPtr<COdbNodeBase> hold(m_root);
  const int moved = m_root->Commit(stream, force, relocate, true);
  // The tree's commit may give the root a new place. The new mark has to reach the descriptor
  // before the owner's record is written, hence the owner is marked changed and 1 is answered.
  if (m_root != nullptr && m_root->GetMark() != m_rootMark) {
    m_rootMark = m_root->GetMark();
    if (m_owner != nullptr) m_owner->SetDirty(kOdbChanged);
    return 1;
  }
  return moved;
}

void COdbIndexPart::AddToFile() {
  if (IsDetached() || m_root == nullptr || m_root->GetMark() != 0) return;
  CScope scope(*this);
  m_root->AddToFile();
  m_rootMark = m_root->GetMark();
}

void COdbIndexPart::RemoveFromFile() {
  if (IsDetached()) return;
  CScope scope(*this);
  COdbNodeBase* root = GetRoot(false);
  if (root != nullptr) {
    COdbRefPtr<COdbNodeBase> hold(root);
    FreeTreeSpace(root);
  }
  // Only the mark is forgotten. The loaded nodes and the count stay, so the part can still be used
  // in memory and AddToFile can give the root space again.
  m_rootMark = 0;
}

bool COdbIndexPart::Unload() {
  // The mark is kept, so the next GetRoot reads a stored tree back from the file.
  ReleaseRoot();
  return true;
}

// The source tree is read under the source part's globals (its store's
// file, its member class and member store) and the copy is built under this
// part's, one leaf at a time: the copy's store is usually another file
// (CopyObjectsTo), whose marks mean nothing for the source's nodes.
void COdbIndexPart::CopyFrom(COdbIndexPart& other) {
  RemoveAll();
  SetNodeClass(other.m_nodeClass, other.m_keyTag);
  m_memberClass = other.m_memberClass;
  // Whether this part is detached is its own state and is kept; the rest comes from the source.
  // With flags 1 here and 6 there the result is 7; with 0 here and 7 there it is 6.
  m_flags = static_cast<uint8_t>((m_flags & kDetached) | (other.m_flags & ~kDetached));
  COdbStoreBase* member_store =
      other.GetMemberStore() != nullptr ? other.GetMemberStore() : other.GetStore();
  COdbRefPtr<COdbNodeBase> leaf;
  bool blocks = false;
  {
    CScope source(other);
    COdbNodeBase* root = other.GetRoot(false);
    // An empty source ends the copy here, with this part already emptied and set to the source's
    // classes and flags.
    if (root == nullptr) return;
    COdbRefPtr<COdbNodeBase> hold(root);
    leaf = COdbRefPtr<COdbNodeBase>(root->FirstLeaf());
    blocks = dynamic_cast<COdbBlobIndex*>(leaf.get()) != nullptr;
  }
  while (leaf) {
    if (blocks) {
      // The entries are blocks of bytes, not objects: copy the bytes in order.
      auto* source_leaf = static_cast<COdbBlobIndex*>(leaf.get());
      for (int i = 0; i < source_leaf->GetCount(); ++i) {
        int32_t key = 0;
        std::vector<uint8_t> bytes;
        {
          // The bytes are copied out while the source's globals are in force, because the handle
          // belongs to the source's store; the insert below then runs under this part's.
          CScope source(other);
          OdbBlobEntry& entry = source_leaf->At(i);
          key = entry.key;
          const uint32_t length = entry.handle.GetLength();
          if (length > 0) {
            const uint8_t* data = entry.handle.GetData();
            bytes.assign(data, data + length);
          }
        }
        CScope scope(*this);
        COdbNodeBase* root = GetRoot(true);
        COdbRefPtr<COdbNodeBase> hold_root(root);
        COdbNodeBase* last = root->LastLeaf();
        COdbNodeBase* answer = static_cast<COdbBlobIndex*>(last)->InsertData(
            last->GetCount(), key, static_cast<int32_t>(bytes.size()),
            bytes.empty() ? nullptr : bytes.data(), true);
        ++m_count;
        Install(answer);
      }
    } else {
      std::vector<COdbRefPtr<COdbPersist>> members;
      {
        CScope source(other);
        COdbMemberStoreScope members_from(member_store);
        for (int i = 0; i < leaf->GetCount(); ++i) {
          // An entry whose object is not found is skipped, so the copy can end up with fewer
          // members than the source. The references keep the members alive after the source's
          // scope has closed.
          if (COdbPersist* member = leaf->GetEntryObject(i)) members.emplace_back(member);
        }
      }
      // AddObject opens its own scope, finds the place by key or arrival order and raises the
      // count, so none of that is done here.
      for (COdbRefPtr<COdbPersist>& member : members) AddObject(member.get());
    }
    CScope source(other);
    // The next leaf may have to be loaded, which needs the source's globals. It is fetched before
    // the assignment drops the reference to the current leaf.
    leaf = COdbRefPtr<COdbNodeBase>(leaf->NextLeaf());
  }
}

bool COdbIndexPart::SetDetached(bool on) {
  const bool was = IsDetached();
  if (on) {
    m_flags |= kDetached;
  } else {
    m_flags &= static_cast<uint8_t>(~kDetached);
  }
  return was;
}

void COdbIndexPart::Resize(const COdbFileFormat* old_format, const COdbFileFormat* new_format) {
  CScope scope(*this);
  COdbNodeBase* root = GetRoot(false);
  if (root == nullptr) return;
  const uint32_t mark = root->Resize(old_format, new_format);
  // Mark 0 means there is no new place to record, so the old mark stays.
  if (mark != 0 && mark != m_rootMark) {
    m_rootMark = mark;
    if (m_owner != nullptr) m_owner->SetDirty(kOdbChanged);
  }
}

bool COdbIndexPart::Purge(size_t* bytes_needed) {
  if (m_root == nullptr) return true;
  CScope scope(*this);
  COdbNodeBase* root = m_root;
  // The root may go only if the part holds its sole reference, it has no unsaved changes and
  // nothing is using it.
  if (root->GetRefCount() == 1 && root->GetDirtyState() == kOdbClean && !root->IsBusy()) {
    // The parent is cut so that a root letting itself go does not report to the owner. If the
    // purge answers 0 the root stays, and its parent is put back below. After a success the root
    // is not touched again, and m_rootMark is kept for reloading it.
    root->SetParent(nullptr);
    if (root->Purge(bytes_needed) != 0) {
      m_root = nullptr;
      return true;
    }
    root->SetParent(m_owner);
  }
  return m_root == nullptr;
}
