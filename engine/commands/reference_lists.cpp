/*
 * Walks one of the reference manager's lists and passes its page records to a visitor. Each public
 * function fills a Walk with the visitor, a starting index, a bound and a filter. WalkList gets
 * the list through a member pointer and sends the Walk's address through ForEach as an integer,
 * which VisitEntry casts back.
 */
#include "engine/commands/reference_lists.h"

#include "engine/cache/cache_database.h"
#include "engine/cache/content_cache.h"
#include "engine/cache/ur_database_content.h"
#include "engine/cache/ur_reference_mgr.h"
#include "engine/http/http_header_table.h"
#include "engine/prefs/preferences.h"
#include "objectstore/btree/odb_node.h"
#include "objectstore/objects/odb_save_value.h"

namespace {

struct Walk {
  CPageRecordVisitor* visitor;
  int32_t index;
  int32_t maximum;  // visits at most; below 0 without a bound
  bool candidates;  // only the refresh candidates
};

intptr_t VisitEntry(COdbNodeBase* node, int entry, intptr_t, intptr_t argument) {
  auto* walk = reinterpret_cast<Walk*>(argument);
  // The index grows only on a visit, so entries skipped below use up neither a number nor the
  // bound.
  if (walk->maximum >= 0 && walk->index >= walk->maximum) return 1;
  auto* record = dynamic_cast<CURDatabaseContent*>(node->GetEntryObject(entry));
  if (record == nullptr) return 0;
  if (walk->candidates &&
      (record->GetHits() < kRavelquistMinimumHits || record->GetContentType() != kContentHTML)) {
    return 0;
  }
  walk->visitor->Visit(*record, walk->index++);
  return 0;
}

void WalkList(COdbIndexPart& (CURReferenceMgr::*list)(), Walk walk) {
  CCacheDatabase* database = gCacheDatabase;
  if (database == nullptr || database->GetReferenceMgr() == nullptr) return;
  // Must precede the list lookup and stay in scope until ForEach returns.
  COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, database);
  ((*database->GetReferenceMgr()).*list)().ForEach(&VisitEntry, reinterpret_cast<intptr_t>(&walk));
}

}  // namespace

void WalkFrequentList(CPageRecordVisitor& visitor) {
  WalkList(&CURReferenceMgr::FrequentList, Walk{&visitor, 0, -1, false});
}

void WalkFirstTimeList(CPageRecordVisitor& visitor) {
  WalkList(&CURReferenceMgr::FirstTimeList, Walk{&visitor, 0, -1, false});
}

void WalkRavelquistCandidates(CPageRecordVisitor& visitor) {
  // A preference of 5 gives a bound of 6, so indexes 0 to 5; without preferences, one record at
  // most.
  const int32_t maximum =
      gPreferences != nullptr ? static_cast<int32_t>(gPreferences->m_maxRavelquist.load()) + 1 : 1;
  WalkList(&CURReferenceMgr::FrequentList, Walk{&visitor, 0, maximum, true});
}
