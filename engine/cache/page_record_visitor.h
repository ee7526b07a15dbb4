// CPageRecordVisitor is what the walks over page records call for each
// record: ForEachPageRecord (content_cache.h) and the reference manager's
// lists (ur_reference_mgr.h). A visitor must not add or remove records.
// Threads: the walking store thread, under the store lock.
#ifndef VT_ENGINE_CACHE_PAGE_RECORD_VISITOR_H_
#define VT_ENGINE_CACHE_PAGE_RECORD_VISITOR_H_

#include <cstdint>

class CURContent;

class CPageRecordVisitor {
 public:
  virtual ~CPageRecordVisitor() = default;
  // `index` runs from 0 over the records visited.
  virtual void Visit(CURContent& record, int32_t index) = 0;
  // Non-zero: the record is not counted and not visited.
  virtual int Skip(CURContent& /*record*/) { return 0; }
};

#endif  // VT_ENGINE_CACHE_PAGE_RECORD_VISITOR_H_
