/*
 * Finds cached pages by query and date, with the work split over two threads. SearchCache posts a
 * request and then loops on its own port, while RunCacheSearch walks the page records and posts
 * each hit back. For every record the walk tests the date before the query, because a query may
 * have to read the stored body. Each result is a heap object that changes hands with its message.
 */
#include "engine/cache/search_criteria.h"

#include <memory>

#include "engine/cache/cache_database.h"
#include "engine/cache/content_cache.h"
#include "engine/cache/content_reader.h"
#include "engine/cache/ur_database_content.h"
#include "engine/http/http_response.h"
#include "foundation/http_date.h"
#include "foundation/message.h"
#include "foundation/messaging.h"
#include "objectstore/classindex/odb_object_cursor.h"
#include "objectstore/objects/odb_ref_ptr.h"
#include "objectstore/objects/odb_save_value.h"

namespace {

constexpr uint8_t kContentTypeText = 1;
constexpr uint8_t kContentTypeHypertext = 2;

}  // namespace

// The end is summed in 64 bits, since a date near the top of the 32-bit range plus a day would
// overflow.
CSearchCriteria::CSearchCriteria(const char* text, int32_t mode, int32_t date)
    : CSearchQuery(text), m_mode(mode), m_start(date), m_end(int64_t{date} + kSecondsPerDay) {}

bool CSearchCriteria::PassesDate(CURContent& record) const {
  // Tested before the time zone shift, which could turn 0 into an ordinary-looking time.
  if (record.GetLastAccess() == 0) return false;
  const int64_t t = AdjustTimeZone(static_cast<int32_t>(record.GetLastAccess()));
  switch (m_mode) {
    case kSearchBefore:
      return t < m_start;
    case kSearchOnDay:
      // Both ends count: for a day starting at D, D + 86400 still belongs to it and kSearchAfter
      // begins at D + 86401.
      return t >= m_start && t <= m_end;
    case kSearchAfter:
      return t > m_end;
    default:
      return true;
  }
}

bool CSearchCriteria::Match(CURContent* record, const CQueryNode* node, int depth) {
  // A missing node and an empty term both match, so an empty query finds every page that passes
  // the date test.
  if (node == nullptr) return true;
  if (node->IsTerm()) {
    if (node->term.empty()) return true;
    return record != nullptr && ContainsTerm(*record, node->term);
  }
  if (node->op == kQueryAnd) {
    return Match(record, node->left.get(), depth + 1) &&
           Match(record, node->right.get(), depth + 1);
  }
  if (node->op == kQueryOr) {
    return Match(record, node->left.get(), depth + 1) ||
           Match(record, node->right.get(), depth + 1);
  }
  return false;
}

bool CSearchCriteria::ContainsTerm(CURContent& record, const std::string& term) {
  // The URL goes first because a hit there spares opening the stored body.
  if (ContainsNoCase(record.GetURL(), term)) return true;
  const uint8_t type = record.GetContentType();
  if (type != kContentTypeText && type != kContentTypeHypertext) return false;
  auto* stored = dynamic_cast<CURDatabaseContent*>(&record);
  if (stored == nullptr) return false;
  CContentReader reader(stored, false);
  auto response = std::make_unique<CHTTPResponse>();
  // The stored bytes begin with the reply head; parsing it moves the reader on to the body, so the
  // loop below sees no header text.
  if (response->Parse(&reader, false) != 0) return false;
  // Runs of text between tags; a term must lie within one run.
  std::string run;
  bool in_tag = false;
  // Kept as an int, so that byte 0xFF stays apart from the negative value that ends the loop.
  for (int c; (c = reader.GetChar()) >= 0;) {
    if (c == '<') {
      // "The big <b>cat</b>ch" gives the runs "The big ", "cat" and "ch": "cat" is found, "catch"
      // is not.
      if (ContainsNoCase(run, term)) return true;
      run.clear();
      in_tag = true;
    } else if (c == '>') {
      in_tag = false;
    } else if (!in_tag) {
      run.push_back(static_cast<char>(c));
    }
  }
  // Text after the last tag, or a body without tags, has no '<' behind it and is tested here.
  return ContainsNoCase(run, term);
}

int SearchCache(const char* text, int32_t mode, int32_t date, SearchCallback callback,
                void* context) {
  CSearchRequest request{text, mode, date};
  CMessage* reply = nullptr;
  const int posted = PostMessageTo(CContentCache::PortId(), M_SEARCH_CACHE,
                                   reinterpret_cast<uintptr_t>(&request), 0, &reply);
  // Deleted before the error test so that both paths free it; it may still be null.
  delete reply;
  if (posted != 0) return posted;
  const uint32_t port = CurrentPortId();
  for (;;) {
    CMessage* received = nullptr;
    const int rc = ReceiveFrom(port, M_ANYMESSAGE, 0, -1, &received);
    if (rc != 0) return rc;
    std::unique_ptr<CMessage> message(received);
    if (message->Code() == M_TERMINATE) return 0;
    if (message->Code() == M_SEARCH_RESULT) {
      // Owned from here on, so it is freed even if the callback throws. The callback's strings die
      // with it, and a callback that needs them longer must copy them.
      std::unique_ptr<CSearchResult> result(reinterpret_cast<CSearchResult*>(message->Param1()));
      if (result != nullptr && callback != nullptr) {
        callback(result->url.c_str(), result->title.c_str(), result->date, context);
      }
    }
  }
}

void RunCacheSearch(CMessage* message) {
  const uint32_t requester = message->Sender();
  // This copies the block but not the text, which remains the caller's string.
  const CSearchRequest request = *reinterpret_cast<const CSearchRequest*>(message->Param1());
  message->Reply(M_OK, 0);
  // Every way out ends the requester's wait, which has no time limit.
  struct Terminate {
    uint32_t port;
    // Runs on a return and when an exception unwinds the walk. The cursor and the criteria are
    // made later, so they are gone before it posts.
    ~Terminate() { PostMessageTo(port, M_TERMINATE, 0, 0, nullptr); }
  } terminate{requester};
  CCacheDatabase* database = gCacheDatabase;
  if (database == nullptr) return;
  CSearchCriteria criteria(request.text, request.mode, request.date);
  COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, database);
  std::unique_ptr<COdbObjectCursor> cursor =
      database->NewObjectCursor(kClassPageRecord, nullptr, false, 0, 1);
  for (COdbPersist* o = cursor->CurrentObject(); o != nullptr; o = cursor->NextObject()) {
    // The cast relies on the cursor being opened for kClassPageRecord, whose registered factory is
    // CURDatabaseContent::Create.
    COdbRefPtr<CURDatabaseContent> record(static_cast<CURDatabaseContent*>(o));
    if (record->IsInUse() || !criteria.PassesDate(*record) || !criteria.Walk(record.get())) {
      continue;
    }
    auto result = std::make_unique<CSearchResult>();
    result->url = record->GetURL();
    result->title = record->GetTitle();
    result->date = AdjustTimeZone(static_cast<int32_t>(record->GetLastAccess()));
    // Ownership passes only when the post succeeds; after a failed post the result is freed here
    // and the walk goes on.
    if (PostMessageTo(requester, M_SEARCH_RESULT, reinterpret_cast<uintptr_t>(result.get()), 0,
                      nullptr) == 0) {
      result.release();  // the receiver deletes it
    }
  }
}
