// A page request's life: the constructor takes the URL's read lock and the
// record (a reference and an in-use count, so that purge and eviction leave
// it alone); Serve decides, then either sends the stored copy (releasing the
// read lock first, with the reader count raised so that no fetch rewrites
// the record meanwhile) or fetches under the URL's fetch lock, during which
// the fetch releases the read lock once a storable head has arrived, so that
// requests waiting for the URL follow the download. The destructor gives the
// record back (discarding it when it is neither valid nor used any more) and
// the read lock when it is still held.
//
// Serve's rounds: a round decides and fetches or sends; a second round
// happens only when the record turned out unusable after a server's 304 or
// when the stored copy could not be read. No answer of a server makes more
// than two rounds.
#include "engine/fetch/page_request.h"

#include <memory>
#include <string>

#include "engine/cache/cache_decisions.h"
#include "engine/cache/cache_replies.h"
#include "engine/cache/content_cache.h"
#include "engine/cache/page_consumer.h"
#include "engine/cache/ur_content.h"
#include "engine/cache/ur_database_content.h"
#include "engine/fetch/page_fetch.h"
#include "engine/http/http_request.h"
#include "engine/http/parsed_url.h"
#include "engine/prefs/preferences.h"
#include "engine/stats/statistics.h"
#include "foundation/case_text.h"
#include "foundation/crc32.h"
#include "foundation/http_date.h"
#include "foundation/lock.h"
#include "foundation/stream_printf.h"
#include "foundation/thread_annotations.h"
#include "platform/file.h"

namespace {

constexpr int kErrNotHTTP = 1802;
constexpr int kErrNotModified = 1804;
constexpr int kRounds = 2;

CStatistics* Statistics() {
  return gStatistics.load();
}

// The trace lock, held by a page request from the Open of a trace entry to
// its Close (so the analysis cannot follow it across the calls), and the
// trace file's state that it guards.
// Never destroyed: an entry may still be written while the program exits.
CLock& gTraceLock = *new CLock;
platform::PlatFile gTraceFile GUARDED_BY(gTraceLock);
bool gTraceFirstOpen GUARDED_BY(gTraceLock) = true;

bool TraceOn() {
  return gPreferences != nullptr && gPreferences->m_createTraceFile.load() != 0;
}

// Did the browser ask conditionally (its own If-Modified-Since, or an
// If-None-Match or another If- line forwarded to the server)?
bool BrowserSentCondition(const CHTTPRequest& request) {
  if (request.m_ifModifiedSince != 0) return true;
  for (const CHTTPHeaderLine* line = request.m_headers.First(); line != nullptr;
       line = line->NextLine()) {
    if (StrNCaseCmp(line->GetText().c_str(), "If-", 3) == 0) return true;
  }
  return false;
}

// Passes the head of a stored copy on, and none of its body (a HEAD).
class CHeadOnlyConsumer final : public CPageConsumer {
 public:
  explicit CHeadOnlyConsumer(CPageConsumer* inner) : m_inner(inner) {}
  void OnInlineImage(CParsedURL* url) override { m_inner->OnInlineImage(url); }
  void OnLink(CParsedURL* url) override { m_inner->OnLink(url); }
  int WriteHeader(CHTTPResponse* response) override { return m_inner->WriteHeader(response); }
  // Non-zero ends the send after the head.
  int WriteBody(CBuffer*, int) override { return 1; }
  CCharStream* GetOutputStream() override { return m_inner->GetOutputStream(); }

 private:
  CPageConsumer* m_inner;
};

}  // namespace

CPageRequest::CPageRequest(CParsedURL* url, CPageConsumer* consumer)
    : m_consumer(consumer), m_url(url), m_key(Crc32String(url->GetCanonical())), m_readLock(m_key) {
  COdbRefPtr<CURDatabaseContent> found = FindPageRecord(m_key, url->GetCanonical());
  if (found) HoldRecord(found.Detach());
}

CPageRequest::~CPageRequest() {
  if (m_tracing) Close();
  if (m_record != nullptr) {
    m_record->SetInUse(0);
    m_record->Release();
  }
  m_readLock.Release();
}

void CPageRequest::HoldRecord(CURContent* record) {
  m_record = record;
  m_record->SetInUse(1);
}

void CPageRequest::TouchRecord() {
  m_record->Touch();
  m_record->SetLastAccess(static_cast<uint32_t>(GmtNow()));
  m_record->Save();
}

int CPageRequest::Serve(CHTTPRequest* request, int user) {
  const int32_t browser_ims = request->m_ifModifiedSince;
  if (user != 0) {
    if (CStatistics* statistics = Statistics()) statistics->m_requestsServed.fetch_add(1);
  }
  int result = kErrNotModified;
  bool force_network = false;
  for (int round = 0; round < kRounds; ++round) {
    m_request = request;
    const int bypass = CheckBypass(user);
    request->m_noCache = static_cast<uint32_t>(bypass);
    int conditional = 0;
    const int usable = CheckCache(user, &conditional);
    if (bypass != 0 || usable == 0 || force_network) {
      const bool proxy_condition =
          conditional != 0 && m_record != nullptr && m_record->GetLastModified() != 0;
      {
        CURLFetchLock fetch_lock(m_key);
        result = FetchFromNetwork(user, conditional);
      }
      if (result == 0) {
        if (user != 0 && m_record != nullptr && m_record->IsValid()) TouchRecord();
        return 0;
      }
      if (result != kErrNotModified) return result;
      if (!proxy_condition) {
        // The server answered the browser's own condition: the browser's
        // copy is current, whatever the store holds.
        if (BrowserSentCondition(*request)) return SendNotModified(m_consumer);
        return kErrNotModified;
      }
    }
    // The browser's copy is current when it is not older than the stored one.
    if (browser_ims != 0 && m_record != nullptr &&
        static_cast<uint32_t>(browser_ims) >= m_record->GetLastModified()) {
      return SendNotModified(m_consumer);
    }
    if (m_record == nullptr || !(m_record->IsValid() || m_record->IsWriting())) {
      force_network = true;
      result = kErrNotModified;
      continue;
    }
    if (user != 0) TouchRecord();
    m_record->AddReader();
    m_readLock.Release();
    CHeadOnlyConsumer head_only(m_consumer);
    const bool head = request->m_method == CHTTPRequest::kMethodHead;
    try {
      result = SendFromCache(*m_record, head ? &head_only : m_consumer);
    } catch (...) {
      m_record->RemoveReader();
      throw;
    }
    m_record->RemoveReader();
    if (result == 0) return 0;
    // Nothing was written: fetch the page instead, once.
    force_network = true;
  }
  return result;
}

int CPageRequest::CheckBypass(int user) {
  (void)user;
  CStatistics* statistics = Statistics();
  const char* text = nullptr;
  if (m_request->m_authorization != 0) {
    text = kTraceBypassAuthorization;
    if (statistics != nullptr) statistics->m_bypassAuthorization.fetch_add(1);
  } else if (m_request->m_method != CHTTPRequest::kMethodGet) {
    text = kTraceBypassNotGet;
    if (statistics != nullptr) statistics->m_bypassNotGet.fetch_add(1);
  } else if (m_request->m_noCache != 0) {
    text = kTraceBypassNoCache;
    if (statistics != nullptr) statistics->m_bypassNoCache.fetch_add(1);
  }
  if (text == nullptr) return 0;
  StreamPrintf(this, "%s", text);
  return 1;
}

int CPageRequest::CheckCache(int user, int* conditional) {
  *conditional = 0;
  CStatistics* statistics = user != 0 ? Statistics() : nullptr;
  if (m_record == nullptr) {
    StreamPrintf(this, "%s", kTraceCacheMiss);
    if (statistics != nullptr) statistics->CountFromNetwork();
    return 0;
  }
  StreamPrintf(this, "%s", kTraceCacheHit);
  if (CanUseCachedCopy(*m_record, *m_request, this, conditional) != 0) {
    if (statistics != nullptr) {
      if (m_record->IsWriting()) {
        statistics->CountFromNetwork();
      } else {
        statistics->CountFromCache();
      }
    }
    return 1;
  }
  if (statistics != nullptr) statistics->CountVerified();
  return 0;
}

int CPageRequest::FetchFromNetwork(int user, int conditional) {
  if (!m_url->IsHTTP()) return kErrNotHTTP;
  const int32_t date = conditional != 0 && m_record != nullptr
                           ? static_cast<int32_t>(m_record->GetLastModified())
                           : 0;
  if (m_record == nullptr) {
    COdbRefPtr<CURDatabaseContent> made = NewPageRecord();
    HoldRecord(made.Detach());
    m_record->SetKey(m_key);
  }
  m_record->SetURL(m_url->GetCanonical());
  // The cookie and the agent go into the record only with a head that
  // will be stored (the fetch's preparation of the record).
  CURLReadLock* read_lock = &m_readLock;
  return FetchIntoRecord(
      *m_record, *m_request, this, date,
      [this, read_lock, user, date] {
        return std::make_unique<CPageFetch>(this, read_lock, user, date != 0);
      },
      m_consumer);
}

int CPageRequest::PassThrough(CHTTPRequest* request) {
  m_request = request;
  CURLFetchLock fetch_lock(m_key);
  CPageFetch fetch(this, nullptr, 1, false);
  return fetch.FetchPassThrough(m_consumer);
}

// --- The trace sink ---

void CPageRequest::Open() NO_THREAD_SAFETY_ANALYSIS {
  gTraceLock.Lock();
  m_tracing = true;
  if (!TraceOn()) return;
  const bool first = gTraceFirstOpen;
  gTraceFirstOpen = false;
  // Never through a symbolic link; readable by the user only.
  const int opened = gTraceFile.Open(kTraceFileName, platform::PlatFile::kWrite,
                                     first ? platform::PlatFile::Disposition::kCreateAlways
                                           : platform::PlatFile::Disposition::kOpenAlways,
                                     0600);
  if (opened != 0) return;
  int64_t size = 0;
  int64_t at = 0;
  if (gTraceFile.GetSize(&size) != 0 || gTraceFile.Seek(size, &at) != 0) {
    gTraceFile.Close();
    return;
  }
  const std::string lead = std::string("URL '") + m_url->GetCanonical() + "': ";
  Write(lead.data(), lead.size());
}

int CPageRequest::PutChar(int c) NO_THREAD_SAFETY_ANALYSIS {
  const char byte = static_cast<char>(c);
  return Write(&byte, 1);
}

int CPageRequest::Write(const void* buffer, size_t count) NO_THREAD_SAFETY_ANALYSIS {
  if (m_tracing && gTraceFile.IsOpen()) {
    size_t done = 0;
    gTraceFile.Write(buffer, count, &done);
  }
  return 0;
}

int CPageRequest::Close() NO_THREAD_SAFETY_ANALYSIS {
  if (!m_tracing) return 0;
  if (gTraceFile.IsOpen()) gTraceFile.Close();
  m_tracing = false;
  gTraceLock.Unlock();
  return 0;
}

void CPageRequest::ResetTraceForTesting() NO_THREAD_SAFETY_ANALYSIS {
  gTraceLock.Lock();
  gTraceFirstOpen = true;
  gTraceLock.Unlock();
}
