// COdbPartCursor walks the tree of an index embedded in an object
// (COdbIndexPart). Each reading step sets the member class, node class and
// key tag of the part for the tree operations; RemoveCurrent holds the
// store's read/write lock exclusively. The cursor holds one reference to the
// part's root while it is attached. The part and the select are not owned.
//
// Store threads only, under the store lock.
#ifndef VT_OBJECTSTORE_BTREE_ODB_PART_CURSOR_H_
#define VT_OBJECTSTORE_BTREE_ODB_PART_CURSOR_H_

#include <cstdint>

#include "objectstore/btree/odb_node_cursor.h"

class COdbIndexPart;

inline constexpr uint32_t kOdbPartCursorKind = OdbFourCC("Iprt");

class COdbPartCursor : public COdbNodeCursor {
 public:
  COdbPartCursor(COdbStoreBase* store, COdbIndexPart* part, COdbSelect* select, int direction,
                 int unused, bool reset);
  ~COdbPartCursor() override;

  uint32_t GetKind() const override { return kOdbPartCursorKind; }
  int32_t GetMemberClass() const override;
  int32_t GetNodeClass() const override;
  // Adds at the object's key place (not after the current entry); a cursor
  // on an empty part is Reset afterwards. Answers null.
  COdbNodeBase* InsertAfterCurrent(COdbPersist* object) override;
  COdbPersist* CurrentObject() override;
  intptr_t ForEach(OdbNodeVisitor function, intptr_t argument) override;
  bool Move(int count) override;
  COdbPersist* NextObject() override;
  COdbPersist* PreviousObject() override;
  COdbNodeBase* RemoveCurrent() override;
  // A scan when there is no select, the part keeps arrival order ("NPrn"),
  // or the part's node class cannot serve the select; otherwise a range
  // walk.
  void Reset() override;
  void ReplaceRoot(COdbNodeBase* old_root, COdbNodeBase* new_root) override;
  bool SkipToMatch(int step) override;
  // Inserts `object` before the current entry, or after it when `before`
  // is false; without a node, at index 0 of the part's root (made when
  // missing), then Reset.
  void InsertAt(COdbPersist* object, bool before);

  COdbIndexPart* GetPart() const { return m_part; }

 private:
  class Frame;
  void Attach();

  COdbIndexPart* m_part;
  COdbNodeBase* m_root = nullptr;  // one reference while attached
};

#endif  // VT_OBJECTSTORE_BTREE_ODB_PART_CURSOR_H_
