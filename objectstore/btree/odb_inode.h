// COdbInode, the one interior node class of the object store: above the
// leaves of every tree that grows beyond one leaf. It holds up to 32
// children and no separator keys; a key's place is found by asking the
// children's subtrees. It grows the tree when a root splits (odb_node.h),
// merges an underfull child into its neighbours, and collapses when one
// child or none is left, so leaves may lie at different depths: every walk
// descends until it meets a node whose leaf bit is set.
//
// Subtree bounds: to keep a search at B-tree cost, each interior node keeps
// in memory, per child, the first and the last leaf of the child's subtree
// (and, for FirstLeaf and LastLeaf, those of its own). A probe of a child's
// subtree then compares the select with the subtree's first and last
// entries, read live through those leaves, and descends only into the
// subtree that holds the place. The answer is the one descending would give
// for every select whose position answers are ordered along the index (all
// entries answering 1 come before those answering 2, which come before those
// answering 4), which every select used to search an index is. The bounds
// hold no references (they never keep a leaf from being purged) and are
// dropped whenever the shape below changes: a count or a child entry
// changes, or a node below leaves memory.
//
// Ownership: the node holds one reference to each loaded child; a loaded
// child's parent is this node and its object ID its entry index.
// Threads: store threads under the store lock, as every node.
#ifndef VT_OBJECTSTORE_BTREE_ODB_INODE_H_
#define VT_OBJECTSTORE_BTREE_ODB_INODE_H_

#include <cstdint>

#include "objectstore/btree/odb_node.h"

// One child slot: the child's file mark (0 while it has no space) and the
// child while it is loaded.
struct OdbChildEntry {
  uint32_t mark = 0;
  COdbNodeBase* child = nullptr;
};

class COdbInode final : public COdbEntryNode<OdbChildEntry> {
 public:
  COdbInode() : COdbEntryNode<OdbChildEntry>(false) {}
  ~COdbInode() override;

  // A new interior node (count 0), given file space when asked. The caller
  // owns its reference.
  static COdbInode* NewNode(int count, bool add_to_file);
  static COdbPersist* Create();

  int32_t GetClassID() const override { return kOdbClassInode; }
  uint32_t GetFileLength(const COdbFileFormat* format) const override;
  int Commit(COdbStream& stream, bool force, bool relocate, bool children) override;
  void ReadObject(COdbStream& stream, uint32_t tag) override;
  void WriteObject(COdbStream& stream, uint32_t tag) override;
  intptr_t Apply(OdbApplyFunction function, intptr_t a, intptr_t b, intptr_t c) override;
  // Clears the child pointer and the child's parent link; the reference the
  // slot held passes to the caller.
  void ReleaseEntry(int index) override;
  void AddToFile() override;
  void RemoveFromFile() override;
  bool Revert() override;
  uint32_t Resize(const COdbFileFormat* old_format, const COdbFileFormat* new_format) override;
  int Purge(size_t* bytes_needed) override;
  COdbNodeBase* Search(COdbSelect* select, int* index, int* position, int* match) override;
  int IndexOfEntryObject(COdbPersist* object) override;
  COdbNodeBase* FirstLeaf() override;
  COdbNodeBase* LastLeaf() override;
  COdbNodeBase* NextChild(int index) override;
  COdbNodeBase* PreviousChild(int index) override;
  COdbPersist* GetEntryObject(int index) override { return GetChild(index); }
  COdbNodeBase* InsertObject(int index, COdbPersist* child) override;
  int ClearTransient(int force) override;
  void EntryPlaced(int index) override;
  void SetEntry(int index, const void* source, int flag) override;
  void InvalidateOwnBounds() override {
    m_boundsValid = false;
    m_childBoundsValid = 0;
  }

  // The child at `index`, loaded once (LoadNode with gOdbCurrentClassID);
  // no reference is added for the caller.
  COdbNodeBase* GetChild(int index);
  // Inserts `child` (taking the caller's reference) at `index`; answers the
  // new root or null.
  COdbNodeBase* InsertChild(int index, COdbNodeBase* child) { return InsertObject(index, child); }
  // Searches the subtree of child *index; answers the leaf found, with
  // *index its position there.
  COdbNodeBase* SearchChild(COdbSelect* select, int* index, int* position, int* match);
  // Merges the underfull child at `index` with its neighbours while they
  // fit. Answers the new root or null.
  COdbNodeBase* MergeChildren(int index);
  // Replaces this node (one child or none left) by its child, or removes
  // it. Answers the new root or null.
  COdbNodeBase* Collapse();

  // The subtree bounds are used by Search only while enabled (tests compare
  // the answers with and without them).
  static void SetBoundsEnabledForTesting(bool enabled);

 private:
  // This subtree's first and last leaf, while m_boundsValid.
  COdbNodeBase* m_firstLeaf = nullptr;
  COdbNodeBase* m_lastLeaf = nullptr;
  bool m_boundsValid = false;
  // Per child i, while bit i of m_childBoundsValid is set: whether the
  // child is a leaf (bit i of m_childIsLeaf), else its subtree's first and
  // last leaf. No references are held.
  uint32_t m_childBoundsValid = 0;
  uint32_t m_childIsLeaf = 0;
  COdbNodeBase* m_childFirst[kOdbNodeCapacity] = {};
  COdbNodeBase* m_childLast[kOdbNodeCapacity] = {};
};

#endif  // VT_OBJECTSTORE_BTREE_ODB_INODE_H_
