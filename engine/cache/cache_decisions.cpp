/*
 * Decides whether a stored page may answer a request, sends it, or refills it from the network.
 * The three functions meet in the record: its valid and writing flags, its reader count and its
 * size. FetchIntoRecord raises the writing flag for the length of a fetch, CanUseCachedCopy
 * accepts a record that is valid or being written, and SendFromCache reads the flag to choose
 * between sending a finished page and following a download.
 */
#include "engine/cache/cache_decisions.h"

#include <cstring>

#include "engine/cache/cache_replies.h"
#include "engine/cache/content_reader.h"
#include "engine/cache/page_consumer.h"
#include "engine/cache/ur_content.h"
#include "engine/cache/ur_database_content.h"
#include "engine/http/http_header_table.h"
#include "engine/http/http_request.h"
#include "engine/http/http_response.h"
#include "engine/prefs/preferences.h"
#include "engine/stats/statistics.h"
#include "foundation/http_date.h"
#include "foundation/stream_printf.h"
#include "foundation/thread.h"

namespace {

constexpr int32_t kWriteWaitMs = 200;

void Trace(CCharStream* trace, const char* text) {
  if (trace != nullptr) StreamPrintf(trace, "%s", text);
}

// Callers keep the loaded pointer in a local, so that the null test and the count after it use the
// same object.
CStatistics* Statistics() { return gStatistics.load(); }

// Null and empty compare equal, so a record without a cookie matches a request without one.
bool SameText(const char* a, const char* b) {
  return std::strcmp(a != nullptr ? a : "", b != nullptr ? b : "") == 0;
}

}  // namespace

int CanUseCachedCopy(CURContent& record, const CHTTPRequest& request, CCharStream* trace,
                     int* conditional) {
  *conditional = 0;
  if (!SameText(record.GetCookie(), request.m_cookie.c_str())) {
    Trace(trace, kTraceCookieMismatch);
    return 0;
  }
  const uint8_t type = record.GetContentType();
  if (type != kContentGIF && type != kContentJPEG && !SameText(record.GetAgent(), kUserFetchAgent) &&
      !SameText(record.GetAgent(), request.m_userAgent.c_str())) {
    if (trace != nullptr) {
      StreamPrintf(trace, kTraceAgentMismatch, record.GetAgent(), request.m_userAgent.c_str());
    }
    return 0;
  }
  if (!(record.IsValid() || record.IsWriting()) || !record.IsStored()) {
    Trace(trace, kTraceCorrupt);
    return 0;
  }
  // Counted before the expiry test, so a copy that turns out expired counts here as well.
  if (record.GetExplicitExpiry() == 0) {
    if (CStatistics* statistics = Statistics()) statistics->m_computedExpiry.fetch_add(1);
  }
  *conditional = 1;
  // Strictly later: a copy may still be used during the very second of its expiry time.
  if (static_cast<uint32_t>(GmtNow()) > record.GetExpiryTime()) {
    Trace(trace, kTraceExpired);
    if (CStatistics* statistics = Statistics()) statistics->m_expired.fetch_add(1);
    return 0;
  }
  Trace(trace, kTraceSucceeded);
  return 1;
}

int SendFromCache(CURContent& record, CPageConsumer* consumer) {
  auto* stored = dynamic_cast<CURDatabaseContent*>(&record);
  if (stored == nullptr) return 1009;
  CContentReader reader(stored, /*count=*/true);
  auto response = RefPtr<CHTTPResponse>::Adopt(new CHTTPResponse);
  const int parsed = response->Parse(&reader, /*take_body_start=*/true);
  if (parsed != 0) return parsed;
  // Read once, so that the length fix and the flushing agree for the whole send even if the
  // download ends meanwhile.
  const bool writing = record.IsWriting();
  FixStoredContentLength(response.get(), record.GetSize(), writing);
  const int flush = writing ? 1 : 0;
  int written = consumer->WriteHeader(response.get());
  // Body bytes that were read together with the head come first; the reader goes on after them.
  if (written == 0 && response->m_bodyStart) {
    written = consumer->WriteBody(response->m_bodyStart.get(), flush);
  }
  response = nullptr;
  while (written == 0) {
    CBuffer* chain = nullptr;
    if (reader.GetChain(&chain) != 0) break;
    written = consumer->WriteBody(chain, flush);
    ReleaseChain(chain);
  }
  return 0;
}

int FetchIntoRecord(CURContent& record, CHTTPRequest& request, CCharStream* trace,
                    int32_t if_modified_since, const RecordFetchMaker& make_fetch,
                    CPageConsumer* consumer) {
  if (if_modified_since != 0) request.AddIfModifiedSince(if_modified_since);
  // Both conditions are tested again after each sleep, as other threads run meanwhile. No sleep
  // lies between the last test and raising the flag.
  while (record.IsWriting() || record.GetReaderCount() > 0) {
    CurrentThread()->Sleep(kWriteWaitMs);
  }
  record.SetWriting(true);
  int result = 0;
  {
    std::unique_ptr<CRecordFetch> fetch = make_fetch();
    Trace(trace, kTraceLoading);
    try {
      result = fetch->FetchIntoCache(record, consumer);
    } catch (...) {
      Trace(trace, kTraceThrew);
      record.SetValid(false);
      // The fetch is destroyed while the record is still marked as being written, the same order
      // as on the normal path.
      fetch.reset();
      // Left marked as being written, the partial copy would pass for a
      // download in progress and be sent to other browsers.
      record.SetWriting(false);
      throw;
    }
  }
  // A record the fetch itself left not valid gets no check lines. The checks don't stop at the
  // first failure, so one page can trace several.
  if (record.IsValid()) {
    bool keep = true;
    if (result != 0 && result != 1804) {
      if (trace != nullptr) StreamPrintf(trace, kTraceFetchError, result);
      keep = false;
    }
    // Without preferences the limit is 0, and a page of even one byte is dropped.
    const uint32_t limit = gPreferences != nullptr ? gPreferences->m_maxImageSize.load() : 0;
    if (record.GetSize() > limit) {
      if (trace != nullptr) {
        StreamPrintf(trace, kTraceTooLarge, static_cast<int>(record.GetSize()),
                     static_cast<int>(limit));
      }
      keep = false;
    }
    const uint8_t type = record.GetContentType();
    if (type < kContentPlainText || type > kContentOctetStream) {
      if (trace != nullptr) StreamPrintf(trace, kTraceNotCacheable, static_cast<int>(type));
      keep = false;
    }
    if (!keep) record.SetValid(false);
  }
  // Lowered only after the checks have settled whether the record is valid.
  record.SetWriting(false);
  if (result == 1804) {
    if (CStatistics* statistics = Statistics()) statistics->CountVerifiedByServer();
  }
  return result;
}
