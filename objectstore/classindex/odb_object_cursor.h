// COdbObjectCursor walks the objects of a class, and when deep of every
// class below it, each class through the index that serves the cursor's
// select best (COdbClassSearch::ChooseIndex): a range walk where an index
// serves the select, a scan of the identifier index otherwise. When an index
// is shared by several classes, the walk of one class is restricted to that
// class (an "AND " of the caller's select and a class select), so every
// object is seen once, under its own class. A cursor that is not deep never
// leaves its class.
//
// The class walk runs in the cursor's direction: forwards the class, then
// the classes below it depth first in registration order; backwards the
// exact reverse. The chain from the root class down is bounded at
// kOdbClassPathLimit levels; a deeper hierarchy is the store's file error.
//
// Every step sets the current store, member store, member class
// (gOdbCurrentObjectID), node class and key tag for the tree operations and
// restores them. The select is not owned. Store threads only, under the
// store lock; reading steps take the store's read/write lock shared,
// RemoveCurrent exclusive.
#ifndef VT_OBJECTSTORE_CLASSINDEX_ODB_OBJECT_CURSOR_H_
#define VT_OBJECTSTORE_CLASSINDEX_ODB_OBJECT_CURSOR_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "objectstore/btree/odb_node_cursor.h"

class COdbAndSelect;

inline constexpr uint32_t kOdbObjectCursorKind = OdbFourCC("Indx");
inline constexpr int kOdbClassPathLimit = 8;
inline constexpr int kOdbClassSetLimit = 8;

// Defining classes of shared indexes already walked, with use counts.
class COdbClassSet {
 public:
  bool Contains(int32_t class_id) const;
  // Adds the class with use count 1; a full set is the store's file error.
  void Add(int32_t class_id);
  // With add: one more use of a class in the set (0), or 1 when it is not
  // in it. Without: one use fewer; 0 while uses remain, 1 when the class
  // left the set or was not in it.
  int Update(int32_t class_id, bool add);
  int Count() const { return m_count; }

 private:
  struct Item {
    int32_t class_id;
    uint16_t uses;
  };
  uint8_t m_count = 0;
  Item m_items[kOdbClassSetLimit] = {};
};

// Owns an "AND " of a caller's select and a class select; the caller's
// select is taken out before the AND is deleted, so it survives.
class COdbClassRestriction {
 public:
  COdbClassRestriction() = default;
  ~COdbClassRestriction();
  COdbClassRestriction(const COdbClassRestriction&) = delete;
  COdbClassRestriction& operator=(const COdbClassRestriction&) = delete;

  // The combined select for (caller, class); made on first need.
  COdbSelect* For(COdbSelect* caller, int32_t class_id, bool with_subclasses);
  // The caller's select again; the combination is deleted.
  void Drop();
  bool InUse() const { return m_select != nullptr; }

 private:
  std::unique_ptr<COdbAndSelect> m_select;
};

class COdbObjectCursor : public COdbNodeCursor {
 public:
  COdbObjectCursor(COdbStoreBase* store, int32_t class_id, COdbSelect* select, bool deep,
                   int direction, int unused, bool reset);
  ~COdbObjectCursor() override;

  uint32_t GetKind() const override { return kOdbObjectCursorKind; }
  COdbSelect* GetSelect() const override { return m_callerSelect; }
  int32_t GetMemberClass() const override { return m_rootClass; }
  int32_t GetNodeClass() const override { return m_nodeClass; }
  void SetSelect(COdbSelect* select) override;
  // The store's AddObject(object, 1, 0); answers null.
  COdbNodeBase* InsertAfterCurrent(COdbPersist* object) override;
  bool NextSection(int forward) override { return NextClass(forward); }
  COdbPersist* CurrentObject() override;
  intptr_t ForEach(OdbNodeVisitor function, intptr_t argument) override;
  bool Move(int count) override;
  COdbPersist* NextObject() override;
  COdbPersist* PreviousObject() override;
  // Removes the current object from the store (every index of its class
  // and the file) and moves to the next match; answers null.
  COdbNodeBase* RemoveCurrent() override;
  void Reset() override;
  bool SkipToMatch(int step) override;
  int Skip(int count) override;

  // The class whose index the cursor walks now (0 when none).
  int32_t CurrentClass() const;
  // Restricts the walk to `class_id` (0: the caller's select again). A
  // cursor without a select is left alone.
  void AddSelect(int32_t class_id);
  // The classes of the walk in order (tests).
  const std::vector<int32_t>& WalkForTesting() const { return m_walk; }

 private:
  class Frame;
  // Sets the cursor up on the index of class m_walk[pos]; false when the
  // class has no entry or no tree.
  bool PlaceOnClass(size_t pos, int forward);
  // Moves to the next class of the walk that has a match; false at the end.
  bool NextClass(int forward);
  void BuildWalk();
  void ResetLocked();

  int32_t m_rootClass;
  bool m_deep;
  std::vector<int32_t> m_walk;
  size_t m_pos = 0;
  bool m_placed = false;
  // Set while a class is being settled on: steps then stay in its index.
  bool m_settling = false;
  int32_t m_walkDirection;
  COdbSelect* m_callerSelect;
  COdbClassRestriction m_restriction;
  int32_t m_memberClass;
  int32_t m_nodeClass = 0;
  uint32_t m_keyTag = kOdbTagNull;
};

#endif  // VT_OBJECTSTORE_CLASSINDEX_ODB_OBJECT_CURSOR_H_
