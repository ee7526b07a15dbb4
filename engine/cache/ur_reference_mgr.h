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
// Eviction (Evict) removes first-time pages before frequent ones, each list
// from its head (least recently counted first), skipping busy records, until
// the space in use reaches the target; a successful eviction then moves the
// oldest frequent pages back to the first-time list (Rebalance) so that the
// frequent list holds about 40 % of all pages. The Ravelquist candidates are
// the frequent HTML pages with at least four counted views.
//
// Ownership: the cache database finds or makes the manager at open and holds
// it until close; the lists hold their trees' roots (odb_index_part.h).
// Threads: store threads only, under the store lock; Touch takes the store's
// read/write lock exclusively.
#ifndef VT_ENGINE_CACHE_UR_REFERENCE_MGR_H_
#define VT_ENGINE_CACHE_UR_REFERENCE_MGR_H_

#include <cstdint>

#include "engine/cache/page_record_visitor.h"
#include "objectstore/archive/odb_archive_persist.h"
#include "objectstore/btree/odb_index_part.h"

class CURDatabaseContent;

// A Ravelquist candidate has at least this many counted views.
inline constexpr int32_t kRavelquistMinViews = 4;
// The content type of an HTML page.
inline constexpr uint8_t kContentTypeHTML = 2;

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
  // Removes records that are not busy, first-time list first, each list from
  // its head, until the database's space in use is at most `target` bytes;
  // entries whose record cannot be loaded leave their list. Reaching the
  // target runs Rebalance; running out of both lists does not. Nothing when
  // the store's read/write lock is held elsewhere (also a shared hold of the
  // calling thread): the next size-limit notice tries again.
  void Evict(uint64_t target);
  using EvictFunction = void (*)(CURReferenceMgr& manager, uint64_t target);
  // Null restores the real eviction.
  static void SetEvictForTesting(EvictFunction function);
  // The real eviction, also for a test's own EvictFunction to call.
  void EvictPages(uint64_t target);
  // Moves frequent pages from the head, their view counts set to 0, to the
  // first-time list while the moves are fewer than the frequent count minus
  // trunc(0.4 x all listed). Holds the read/write lock exclusively.
  void Rebalance();
  // Whole lists from their heads.
  void ListFrequent(CPageRecordVisitor& visitor);
  void ListFirstTime(CPageRecordVisitor& visitor);
  // The frequent HTML records with at least four views, from the frequent
  // list's head; after each record (candidate or not) the walk stops once
  // more than `max_candidates` were visited, so at most max + 1 are.
  void ListRavelquist(CPageRecordVisitor& visitor, uint32_t max_candidates);
  // ListRavelquist with "Max Ravelquist" (20 without preferences).
  void ListRavelquist(CPageRecordVisitor& visitor);
  static bool IsRavelquistCandidate(CURDatabaseContent& record);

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
  // Visits `list` from its head; a visitor answer of false stops.
  template <class Function>
  void Walk(COdbIndexPart& list, Function function);

  COdbIndexPart m_frequent;
  COdbIndexPart m_firstTime;
  uint32_t m_counter = 1;
  uint32_t m_reserved[2] = {};
};

#endif  // VT_ENGINE_CACHE_UR_REFERENCE_MGR_H_
