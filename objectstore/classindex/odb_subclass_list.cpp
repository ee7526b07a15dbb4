/*
 * Stores the direct subclasses of a class as a small tree of ids and walks them. Append adds at
 * the end, which keeps the order of registration. The walks copy the ids with ListIDs and then
 * hand each one to COdbClassIndex, which does the work for that class and those below it.
 */
#include "objectstore/classindex/odb_subclass_list.h"

#include <algorithm>
#include <vector>

#include "objectstore/classindex/odb_class_index.h"
#include "objectstore/format/odb_file_format.h"
#include "objectstore/btree/odb_inode.h"
#include "objectstore/streams/odb_stream.h"

namespace {

// The ids of a list in order. Lists are small (a class's direct
// subclasses), so a walk copies them first and is then immune to the
// list's nodes being purged by the visits.
std::vector<int32_t> ListIDs(COdbNodeBase* root) {
  // `root` must not be null; the callers here check that first.
  std::vector<int32_t> ids;
  COdbClassIDScope node_class(kOdbClassSubclass);
  COdbRefPtr<COdbNodeBase> hold_root(root);
  for (COdbNodeBase* leaf = root->FirstLeaf(); leaf != nullptr; leaf = leaf->NextLeaf()) {
    COdbRefPtr<COdbNodeBase> hold(leaf);
    auto* list = static_cast<COdbSubclass*>(leaf);
    for (int i = 0; i < list->GetCount(); ++i) ids.push_back(list->At(i));
  }
  return ids;
}

}  // namespace

COdbPersist* COdbSubclass::Make() { return new COdbSubclass(); }

COdbSubclass* COdbSubclass::New(int count, bool add_to_file, COdbPersist* parent,
                                int32_t owner_id) {
  // Adopt takes over the first reference, so the node is released if a later step throws. Detach
  // passes that reference to the caller.
  COdbRefPtr<COdbSubclass> node = COdbRefPtr<COdbSubclass>::Adopt(new COdbSubclass());
  if (count > 0) node->SetCount(count);
  node->SetParent(parent);
  node->SetIDField(owner_id);
  if (add_to_file) node->AddToFile();
  return node.Detach();
}

uint32_t COdbSubclass::GetFileLength(const COdbFileFormat* format) const {
  const uint32_t id = format ? format->id_width : 4;
  // Counts the full capacity, not the entries in use, so the length does not change as the list
  // fills: 8 ids of 4 bytes add 32.
  return COdbNode::GetFileLength(format) + kOdbSubclassCapacity * id;
}

void COdbSubclass::ReadObject(COdbStream& stream, uint32_t tag) {
  // The node part comes first because the loop depends on m_count. WriteObject keeps the same
  // order.
  COdbNode::ReadObject(stream, tag);
  for (int i = 0; i < m_count; ++i) m_entries[i] = stream.ReadLong(kOdbTagNull);
}

void COdbSubclass::WriteObject(COdbStream& stream, uint32_t tag) {
  COdbNode::WriteObject(stream, tag);
  for (int i = 0; i < m_count; ++i) stream.WriteLong(m_entries[i], kOdbTagNull);
}

COdbNodeBase* COdbSubclass::Append(COdbNodeBase* root, int32_t class_id) {
  COdbClassIDScope node_class(kOdbClassSubclass);
  COdbNodeBase* leaf = root->LastLeaf();
  if (leaf == nullptr) leaf = root;
  return leaf->Insert(leaf->GetCount(), &class_id, 0);
}

intptr_t COdbSubclass::ForEachSubclass(COdbNodeBase* root, bool forward, int32_t start_after,
                                       OdbNodeVisitor function, intptr_t argument) {
  if (root == nullptr) return 0;
  // Read before any visit, as visits may purge the list's nodes. It goes along as the parent's id,
  // by which a visitor can tell where a class belongs.
  const int32_t owner = root->GetID();
  std::vector<int32_t> ids = ListIDs(root);
  if (!forward) std::reverse(ids.begin(), ids.end());
  size_t first = 0;
  if (start_after != 0) {
    // Stays at the end when the id is not found, so nothing is visited. The search runs on the
    // reversed list when going backwards: for 3, 5, 9 and a start after 5, only 3 is visited.
    first = ids.size();
    for (size_t k = 0; k < ids.size(); ++k) {
      if (ids[k] == start_after) {
        first = k + 1;
        break;
      }
    }
  }
  for (size_t k = first; k < ids.size(); ++k) {
    intptr_t r = COdbClassIndex::ForEachClass(ids[k], owner, forward, true, function, argument);
    if (r != 0) return r;
  }
  return 0;
}

intptr_t COdbSubclass::ForEachSubclassIndex(COdbNodeBase* root, int descriptor,
                                            OdbNodeVisitor function, intptr_t argument) {
  if (root == nullptr) return 0;
  for (int32_t id : ListIDs(root)) {
    intptr_t r = COdbClassIndex::ForEachIndexEntry(nullptr, id, descriptor, true, function,
                                                   argument);
    if (r != 0) return r;
  }
  return 0;
}

void COdbSubclass::CollectIDs(COdbNodeBase* root, int32_t* out, int capacity, int* count) {
  *count = 0;
  if (root == nullptr) return;
  for (int32_t id : ListIDs(root)) {
    // Counts on past `capacity` without writing, so a count above it tells the caller that ids
    // were left out: 5 ids with room for 2 give 5.
    if (*count < capacity) out[*count] = id;
    ++*count;
  }
}
