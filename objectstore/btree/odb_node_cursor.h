// COdbNodeCursor walks the entries of one B-tree in key order, forwards or
// backwards, visiting only the entries that its select accepts, and answers
// their objects. The object cursor, the index-part cursor and the sequence
// cursor derive from it.
//
// A cursor stands on one entry of one leaf and is linked into that leaf's
// cursor list, holding one reference to the leaf; the tree operations move
// it with its entry (MoveEntries) and step it off an entry that is removed
// (RemoveEntry, through Revalidate). A scan (filter flag 1) visits every
// entry and skips those the select rejects; a range walk (filter flag 0)
// visits the contiguous range that the select's key part selects and stops
// at its first entry out of range.
//
// States: 0 on an entry; 1 ran past the last entry in the cursor's
// direction; 2 ran back past the first entry in its direction; 3 invalid (no
// tree, or its entry vanished with no neighbour reachable). Running off
// either end keeps the cursor on the end entry; NextEntry or PreviousEntry
// from the opposite side re-enters. The on-match flag tells whether the
// entry under the cursor satisfies the whole select.
//
// The select is not owned. Each operation makes the cursor's store and
// member store current (and gOdbCurrentClassID the tree's node class) for
// its duration; each reading step holds the store's read/write lock shared
// and ends with the store's after-change call (both through
// gOdbNodeStoreHooks, odb_node.h). Store threads only, under the store lock.
#ifndef VT_OBJECTSTORE_BTREE_ODB_NODE_CURSOR_H_
#define VT_OBJECTSTORE_BTREE_ODB_NODE_CURSOR_H_

#include <cstdint>

#include "objectstore/btree/odb_node.h"

inline constexpr int kOdbCursorOnEntry = 0;
inline constexpr int kOdbCursorPastEnd = 1;
inline constexpr int kOdbCursorBeforeStart = 2;
inline constexpr int kOdbCursorInvalid = 3;

inline constexpr uint32_t kOdbCursorKind = OdbFourCC("iter");

class COdbNodeCursor {
 public:
  // Stands on entry 0 of `node` (normally the tree's root: an interior node
  // takes the cursor to its first or last leaf); a scan; Reset when `reset`.
  COdbNodeCursor(COdbStoreBase* store, COdbNodeBase* node, COdbSelect* select, int direction,
                 int unused, int reset);
  virtual ~COdbNodeCursor();
  COdbNodeCursor(const COdbNodeCursor&) = delete;
  COdbNodeCursor& operator=(const COdbNodeCursor&) = delete;

  virtual uint32_t GetKind() const { return kOdbCursorKind; }
  virtual COdbSelect* GetSelect() const { return m_select; }
  virtual int32_t GetMemberClass() const { return 0; }
  virtual int32_t GetNodeClass() const { return 0; }
  virtual void SetSelect(COdbSelect* select) { m_select = select; }
  // The node's InsertObject(index + 1, object); answers the new root or null.
  virtual COdbNodeBase* InsertAfterCurrent(COdbPersist* object);
  // The object cursor moves to the next class here.
  virtual bool NextSection(int /*forward*/) { return false; }
  // The current entry's object (borrowed) when on a match in state 0.
  virtual COdbPersist* CurrentObject();
  // Calls function(node, index, 0, argument) for each match from here on;
  // a non-zero answer stops the walk, leaving the cursor on that entry.
  virtual intptr_t ForEach(OdbNodeVisitor function, intptr_t argument);
  // Moves `count` matches in the cursor's direction (backwards when
  // negative); answers whether the whole count was moved.
  virtual bool Move(int count);
  virtual bool HasEntry() { return GetEntry() != nullptr; }
  virtual COdbPersist* NextObject();
  virtual COdbPersist* PreviousObject();
  // Removes the current entry when on a match; answers the new root or null.
  virtual COdbNodeBase* RemoveCurrent();
  // Puts the cursor on the first match in its direction.
  virtual void Reset();
  virtual void ReplaceRoot(COdbNodeBase* /*old_root*/, COdbNodeBase* /*new_root*/) {}
  // One match further, `step` +1 or -1 in key order; answers whether the
  // cursor stands on a match in state 0.
  virtual bool SkipToMatch(int step);
  // Moves `count` entries (positive: ascending key order) without the
  // select; answers the part of the count that was not moved.
  virtual int Skip(int count);

  // Detaches from the current node and stands on (node, index); an interior
  // node takes the cursor to its first leaf (ascending) or last leaf.
  void SetPosition(COdbNodeBase* node, int index);
  // The current entry's address when on a match in state 0, else null.
  void* GetEntry();
  // One entry in key order without looking at the select.
  void Step(int step);
  // Puts the cursor on the first match at or after the current place.
  void Settle(int direction);
  // The leaf and index of the select's place in the tree of `root`.
  COdbNodeBase* FindPosition(COdbNodeBase* root, int* index, int* code);
  // The next or previous match's entry address, or null.
  void* NextEntry();
  void* PreviousEntry();
  // Steps off the current entry before it is removed; answers 1 when the
  // cursor cannot leave it.
  int Revalidate();

  // Used by the nodes.
  COdbNodeCursor* NextInList() const { return m_next; }
  // Detached, index 0, state invalid.
  void Invalidate();

  COdbNodeBase* GetNode() const { return m_node; }
  int GetIndex() const { return m_index; }
  int GetState() const { return m_state; }
  bool IsOnMatch() const { return m_onMatch != 0; }
  int GetDirection() const { return m_direction; }
  void SetFilter(int filter) { m_filter = filter; }
  int GetFilter() const { return m_filter; }
  void SetMemberStore(COdbStoreBase* store) { m_memberStore = store; }

 protected:
  // The current store, member store and node class for one operation.
  class Scope;
  // The store's read/write lock held shared for one reading step, and the
  // store's after-change call when the step ends.
  class ReadStep;
  int ForwardStep() const { return m_direction != 0 ? 1 : -1; }

  int32_t m_direction = 1;
  int32_t m_filter = 1;
  int32_t m_onMatch = 0;
  int16_t m_state = kOdbCursorOnEntry;
  uint16_t m_index = 0;
  COdbSelect* m_select = nullptr;
  COdbStoreBase* m_store = nullptr;
  COdbStoreBase* m_memberStore = nullptr;
  COdbNodeBase* m_node = nullptr;
  COdbNodeCursor* m_next = nullptr;
  COdbNodeCursor* m_prev = nullptr;

 private:
  void Link(COdbNodeBase* node);
  void Unlink();
  // Whether the select accepts the current entry (and its position answer).
  bool MatchCurrent(int* position);
};

#endif  // VT_OBJECTSTORE_BTREE_ODB_NODE_CURSOR_H_
