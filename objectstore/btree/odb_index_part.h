// COdbIndexPart is a B-tree embedded in a stored object (its owner) that
// indexes other objects (its members) by a key, or holds the blocks of a
// byte sequence. The owner's record holds only the part's descriptor
// (count, root mark, node class, key tag, member class, flags); the tree's
// nodes are stored objects of their own, loaded on first need (GetRoot).
// The part cursor (odb_part_cursor.h) walks it through the virtual
// interface at the top of the class.
//
// Ownership: the part holds one reference to its loaded root, whose parent
// is the owner (so the nodes' store is the owner's store, and a tree
// operation that replaces the root tells the owner through ReplaceChild,
// which calls ReplaceRoot). The root's object ID is the node class, which
// the tree code reads to load children. Every owner must commit its parts
// before its own record: a part's commit may move its root and change the
// descriptor.
//
// Threads: store threads only, under the store lock; the load lock makes
// the root's first load happen once when several store threads reach it.
#ifndef VT_OBJECTSTORE_BTREE_ODB_INDEX_PART_H_
#define VT_OBJECTSTORE_BTREE_ODB_INDEX_PART_H_

#include <cstddef>
#include <cstdint>

#include "objectstore/objects/odb_class_info.h"
#include "objectstore/format/odb_four_cc.h"
#include "objectstore/objects/odb_persist_fwd.h"
#include "objectstore/store/odb_rw_lock.h"

class COdbFileFormat;
class COdbNodeBase;
class COdbPersist;
class COdbStoreBase;
class COdbStream;

inline constexpr uint32_t kOdbTagPart = OdbFourCC("part");
inline constexpr uint32_t kOdbTagPartCount = OdbFourCC("NPTc");
inline constexpr uint32_t kOdbTagPartNodeClass = OdbFourCC("NPTl");
inline constexpr uint32_t kOdbTagPartKeyTag = OdbFourCC("NPlt");
inline constexpr uint32_t kOdbTagPartDuplicates = OdbFourCC("NPdu");
inline constexpr uint32_t kOdbTagPartArrival = OdbFourCC("NPrn");

class COdbIndexPart {
 public:
  // Count 0, root mark 0, no root. Key tag "null" becomes "ID  " for the
  // ID-list node class.
  explicit COdbIndexPart(COdbPersist* owner = nullptr, int32_t node_class = kOdbClassIDList,
                         uint32_t key_tag = kOdbTagNull, int32_t member_class = kOdbClassPersist,
                         bool duplicates = false, bool arrival_order = false);
  // Releases the loaded root.
  virtual ~COdbIndexPart();
  COdbIndexPart(const COdbIndexPart&) = delete;
  COdbIndexPart& operator=(const COdbIndexPart&) = delete;

  // --- What the part cursor uses ---
  // The tree's root, loaded once (read from its mark); with `create` made
  // when missing (a new empty node of the node class, given file space when
  // the owner is stored). No reference for the caller; null for an empty
  // part without `create`.
  virtual COdbNodeBase* GetRoot(bool create);
  // The class of the part's members, the node class of its tree and its
  // key field ("null" when none).
  virtual int32_t GetMemberClass() const { return m_memberClass; }
  virtual int32_t GetNodeClass() const { return m_nodeClass; }
  virtual uint32_t GetKeyTag() const { return m_keyTag; }
  // The store holding the members (null: the part's own store). Members
  // always live in the owner's store in this system.
  virtual COdbStoreBase* GetMemberStore() const { return nullptr; }
  // The "NPrn" flag (arrival order): cursors scan every entry instead of a
  // range walk.
  virtual bool IsNoPrune() const { return IsArrivalOrder(); }
  // Adds `object` at its key's place (at the end for an arrival-ordered
  // part); nothing when the key is present and duplicates are not allowed.
  virtual void AddObject(COdbPersist* object);
  // Inserts `object`'s entry at (node, index) (arrival-ordered parts); a
  // null node inserts at 0 of the root, made when missing.
  virtual void InsertEntry(COdbNodeBase* node, int index, COdbPersist* object);
  // Removes the entry at (node, index) together with `object`.
  virtual void RemoveEntry(COdbNodeBase* node, int index, COdbPersist* object);
  // A tree operation answered a new root (null: the tree became empty);
  // nothing unless `old_root` is the loaded root.
  virtual void ReplaceRoot(COdbNodeBase* old_root, COdbNodeBase* new_root);
  // Whether the part's root has file space.
  virtual bool IsRootStored();

  // --- The owner's record ---
  // The descriptor's length (22 bytes in format 0x500).
  static uint32_t GetFileLength(const COdbFileFormat* format);
  // Reads the descriptor; the loaded root is let go. A negative count or a
  // root mark that is not a stretch of the file is the store's file error.
  void ReadObject(COdbStream& stream);
  void WriteObject(COdbStream& stream);

  // --- Members and the tree ---
  // Removes `object`'s own entry; nothing when it is not a member.
  void RemoveObject(COdbPersist* object);
  // Arrival-ordered parts only: InsertEntry.
  void InsertAt(COdbPersist* object, COdbNodeBase* leaf, int index) {
    InsertEntry(leaf, index, object);
  }
  // Frees every node of the tree (space and memory); count and mark 0.
  void RemoveAll();
  // Applies the function over the tree (0 without one).
  virtual intptr_t Apply(OdbApplyFunction function, intptr_t a, intptr_t b, intptr_t c);
  // Visits every entry in order; the first non-zero answer stops.
  intptr_t ForEach(intptr_t (*function)(COdbNodeBase*, int, intptr_t, intptr_t),
                   intptr_t argument);
  // Commits the loaded tree; a moved root is recorded and the owner marked
  // changed. Answers whether anything moved.
  int Commit(COdbStream& stream, bool force, bool relocate);
  void AddToFile();
  void RemoveFromFile();
  // Lets go of the loaded root; true.
  bool Unload();
  // The loaded root let itself go (its last reference): forget it, keep
  // the mark.
  void RootReleased(COdbNodeBase* root) {
    if (root == m_root) m_root = nullptr;
  }
  // Empties this part and copies the other's members in key order; the
  // blocks of a sequence are copied as blocks.
  void CopyFrom(COdbIndexPart& other);
  // Sets the detached flag; answers the previous state.
  bool SetDetached(bool on);
  void Resize(const COdbFileFormat* old_format, const COdbFileFormat* new_format);
  // Lets the root purge itself; true when no root stays loaded.
  bool Purge(size_t* bytes_needed);

  COdbPersist* GetOwner() const { return m_owner; }
  void SetOwner(COdbPersist* owner) { m_owner = owner; }
  // The owner's store (the current store without an owner).
  COdbStoreBase* GetStore() const;
  int32_t GetCount() const { return m_count; }
  void SetCount(int32_t count) { m_count = count; }
  uint32_t GetRootMark() const { return m_rootMark; }
  void SetMemberClass(int32_t id) { m_memberClass = id; }
  void SetNodeClass(int32_t id, uint32_t key_tag);
  COdbNodeBase* LoadedRoot() const { return m_root; }
  bool IsDetached() const { return (m_flags & kDetached) != 0; }
  bool AllowsDuplicates() const { return (m_flags & kDuplicates) != 0; }
  bool IsArrivalOrder() const { return (m_flags & kArrival) != 0; }
  int32_t GetMemberLocationID() const { return m_memberLocationId; }

 private:
  static constexpr uint8_t kDetached = 1;
  static constexpr uint8_t kDuplicates = 2;
  static constexpr uint8_t kArrival = 4;

  // The five working values for one operation on the tree.
  class CScope;

  void Install(COdbNodeBase* answer);
  // The leaf and index of `object`'s own entry, or null.
  COdbNodeBase* FindEntry(COdbPersist* object, int* index);
  void ReleaseRoot();

  uint8_t m_flags = 0;
  int32_t m_memberClass;
  int32_t m_count = 0;
  uint32_t m_rootMark = 0;
  int32_t m_nodeClass;
  uint32_t m_keyTag;
  int32_t m_memberLocationId = 0;
  COdbPersist* m_owner;
  COdbNodeBase* m_root = nullptr;  // one reference
  COdbBitLock m_loadLock;
};

#endif  // VT_OBJECTSTORE_BTREE_ODB_INDEX_PART_H_
