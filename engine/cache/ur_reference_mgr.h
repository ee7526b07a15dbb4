// CURReferenceMgr (class 23, always object id 1) orders every stored page
// record in one of two lists by its last view: the first-time list (records
// viewed at most once) and the frequent list (viewed at least twice), each
// an index part on the record's last-hit number 'URAT', so that the head of
// a list is the record whose last counted view is the oldest. It hands out
// the view numbers (the last-hit counter, 1 in a new manager).
//
// Stored record after the persistent part (big-endian): the first-time
// list's descriptor, the frequent list's, the counter, two reserved words
// (0, stored and copied, otherwise unused).
//
// Eviction itself (Evict) removes nothing yet: the engine's eviction order is
// built on these lists later; tests install their own through
// SetEvictForTesting.
//
// Ownership: the cache database finds or makes the manager at open and holds
// it until close; the lists hold their trees' roots (odb_index_part.h).
// Threads: store threads only, under the store lock; Touch takes the store's
// read/write lock exclusively.
#ifndef VT_ENGINE_CACHE_UR_REFERENCE_MGR_H_
#define VT_ENGINE_CACHE_UR_REFERENCE_MGR_H_

#include <cstdint>

#include "objectstore/archive/odb_archive_persist.h"
#include "objectstore/btree/odb_index_part.h"

class CURDatabaseContent;

inline constexpr int32_t kClassReferenceMgr = 23;
inline constexpr int32_t kReferenceMgrID = 1;
// Views of one page closer together than this count once (seconds).
inline constexpr uint32_t kTouchInterval = 7200;

class CURReferenceMgr final : public COdbPersistMFC {
 public:
  // Both lists over this object, counter 1.
  CURReferenceMgr();
  // The factory; the caller owns the reference.
  static COdbPersist* Create();

  // Counts a view of `record` unless its last counted view is less than two
  // hours before now (its last access): the record leaves its list, its hit
  // count rises, it takes the next view number and joins the frequent list
  // (more than one view) or the first-time list.
  void Touch(CURDatabaseContent& record);
  // Takes the record out of the list its hit count selects (and out of the
  // other one, should its count have changed since it was filed).
  void Unlink(CURDatabaseContent& record);
  // Files the record in the list its hit count selects.
  void Link(CURDatabaseContent& record);
  // The number of records in both lists.
  int32_t GetListedCount() const { return m_firstTime.GetCount() + m_frequent.GetCount(); }
  // Evicts records until the database's space in use is at most `target`
  // bytes. Removes nothing unless a test installed its own eviction.
  void Evict(uint64_t target);
  using EvictFunction = void (*)(CURReferenceMgr& manager, uint64_t target);
  // Null restores the default.
  static void SetEvictForTesting(EvictFunction function);

  COdbIndexPart& FirstTimeList() { return m_firstTime; }
  COdbIndexPart& FrequentList() { return m_frequent; }
  uint32_t GetCounter() const { return m_counter; }

  // --- COdbPersist ---
  int32_t GetClassID() const override { return kClassReferenceMgr; }
  uint32_t GetFileLength(const COdbFileFormat* format) const override;
  int Commit(COdbStream& stream, bool force, bool relocate, bool children) override;
  void ReadObject(COdbStream& stream, uint32_t tag) override;
  void WriteObject(COdbStream& stream, uint32_t tag) override;
  int ReplaceChild(COdbPersist* old_child, COdbPersist* new_child) override;
  void ReleaseChild(COdbPersist* child) override;
  void AddToFile() override;
  void RemoveFromFile() override;
  // Nothing is dropped: the lists and the counter stay as they are.
  bool Revert() override { return true; }
  void CopyFrom(const COdbPersist& other) override;
  // Never purged from memory.
  bool IsPurgeable(size_t* /*bytes_needed*/) override { return false; }
  // Purges both lists' cached nodes; the manager itself only when both could.
  int Purge(size_t* bytes_needed) override;

 private:
  COdbIndexPart m_frequent;
  COdbIndexPart m_firstTime;
  uint32_t m_counter = 1;
  uint32_t m_reserved[2] = {};
};

#endif  // VT_ENGINE_CACHE_UR_REFERENCE_MGR_H_
