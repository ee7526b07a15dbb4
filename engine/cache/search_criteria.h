// The search of the cache: CSearchCriteria tests page records against a
// query and a date; SearchCache asks the content cache for every match.
//
// Protocol: SearchCache delivers M_SEARCH_CACHE to the content cache port
// with the address of a CSearchRequest on the caller's stack and waits for
// M_OK; the content cache (RunCacheSearch, on its own thread, holding the
// store lock for the whole walk so that its cursor stays valid) posts one
// M_SEARCH_RESULT per hit and M_TERMINATE on every way out of the walk, also
// when a record or a body cannot be read. The caller stays in SearchCache
// until the M_TERMINATE, so the request block outlives its use.
//
// Threads: SearchCache on a framework thread with a port (the user
// interface's); RunCacheSearch on the content cache thread.
#ifndef VT_ENGINE_CACHE_SEARCH_CRITERIA_H_
#define VT_ENGINE_CACHE_SEARCH_CRITERIA_H_

#include <cstdint>
#include <string>

#include "engine/cache/search_query.h"

class CMessage;

inline constexpr int32_t kSearchBefore = 1;
inline constexpr int32_t kSearchOnDay = 2;
inline constexpr int32_t kSearchAfter = 3;
inline constexpr int32_t kSecondsPerDay = 86400;

class CSearchCriteria final : public CSearchQuery {
 public:
  // `mode`: kSearchBefore, kSearchOnDay, kSearchAfter; any other value tests
  // no date. `date`: seconds, the start of the day given.
  CSearchCriteria(const char* text, int32_t mode, int32_t date);

  // A page never served to a browser (last-hit time 0) never passes.
  bool PassesDate(CURContent& record) const;
  // The full-text test for a term node; AND and OR short-circuit.
  bool Match(CURContent* record, const CQueryNode* node, int depth) override;
  // The term in the URL (case ignored), or, for HTML and text pages, within
  // one run of text between tags of the stored body.
  static bool ContainsTerm(CURContent& record, const std::string& term);

 private:
  int32_t m_mode;
  int32_t m_start;
  int64_t m_end;
};

// One hit, owned by the message that carries it until the receiver deletes
// it. The date is the last-hit time as a true time.
struct CSearchResult {
  std::string url;
  std::string title;
  int32_t date = 0;
};

// The caller's block that M_SEARCH_CACHE points to.
struct CSearchRequest {
  const char* text = nullptr;
  int32_t mode = 0;
  int32_t date = 0;
};

using SearchCallback = void (*)(const char* url, const char* title, int32_t date, void* context);

// Runs a search and calls `callback` for each hit. Answers 0, or the post's
// error (1201 when no content cache runs). May throw CInterruptThread.
// REQUIRES: a framework thread with a port; the store lock is not needed.
int SearchCache(const char* text, int32_t mode, int32_t date, SearchCallback callback,
                void* context);

// The content cache's handler of M_SEARCH_CACHE (it replies to `message`).
void RunCacheSearch(CMessage* message);

#endif  // VT_ENGINE_CACHE_SEARCH_CRITERIA_H_
