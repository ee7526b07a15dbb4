// The page record's decisions and actions on the road of a request: may the
// stored copy serve this request, sending it (or following its download),
// and fetching the page into the record with the checks that decide whether
// the result may be kept. Each decision writes one line to the request's
// trace stream (null: no trace).
//
// Threads: the store thread serving the request, under the store lock; the
// waits sleep and so give the lock up meanwhile. The record's writing flag
// and reader count keep a fetch and a send of one record apart, except that
// a send may follow a download block by block (content_reader.h).
#ifndef VT_ENGINE_CACHE_CACHE_DECISIONS_H_
#define VT_ENGINE_CACHE_CACHE_DECISIONS_H_

#include <cstdint>
#include <functional>
#include <memory>

class CCharStream;
class CHTTPRequest;
class CPageConsumer;
class CURContent;

// The trace texts of the decisions.
inline constexpr char kTraceCookieMismatch[] =
    "Use cached copy FAILED because the cached cookie didn't match the request cookie\n";
inline constexpr char kTraceAgentMismatch[] =
    "Use cached copy FAILED because cached agent '%s' didn't match request agent '%s'\n";
inline constexpr char kTraceCorrupt[] = "Use cached copy FAILED because cached content is corrupt\n";
inline constexpr char kTraceExpired[] =
    "Use cached copy FAILED because the page has EXPIRED from the cache\n";
inline constexpr char kTraceSucceeded[] = "Use cached copy SUCCEEDED\n";
inline constexpr char kTraceLoading[] = "Loading from NETWORK\n";
inline constexpr char kTraceThrew[] = "Cached content is INVALID. Threw an exception\n";
inline constexpr char kTraceFetchError[] =
    "Content INVALID because an error occured (%d) while reading the network page\n";
inline constexpr char kTraceTooLarge[] =
    "Content INVALID because the size of this page (%d bytes) is larger than max size of (%d)\n";
inline constexpr char kTraceNotCacheable[] =
    "Content INVALID because the content type (%d) isn't cacheable\n";

// The user agent stored with pages fetched on the user's explicit request:
// such a copy serves every browser.
inline constexpr char kUserFetchAgent[] = "USERFETCH";

// May the stored copy serve `request`? In order, the first failing test
// traces its line and answers 0: the cookie (byte for byte; its value is
// never traced), the user agent (not for GIF and JPEG pages, nor for a
// "USERFETCH" copy), the integrity (valid or being written, and stored),
// and the expiry. `*conditional` becomes 1 once the first three passed: a
// fetch may then ask the server whether the copy is still current.
// Counts the computed and the expired expiries.
int CanUseCachedCopy(CURContent& record, const CHTTPRequest& request, CCharStream* trace,
                     int* conditional);

// Sends the stored copy (or follows its download): the stored head, its
// length fixed unless the page is still being written, then the body,
// flushed block by block while the page is written. A copy whose head
// cannot be read (nothing stored, or a page that outgrew "Max Image Size"
// while being written: 1502) sends nothing and answers the reader's error,
// so that the caller fetches the page instead. Otherwise 0, however the
// sending ended (a browser that got less than announced loses its
// kept-alive connection).
int SendFromCache(CURContent& record, CPageConsumer* consumer);

// The fetch conversation that fills a record from the network.
class CRecordFetch {
 public:
  virtual ~CRecordFetch() = default;
  // Relays the response to `consumer` and stores it in `record` when it may
  // be stored. Answers 0, 1804 (the server said the copy is current), or an
  // error. May throw (a store failure, an interrupt).
  virtual int FetchIntoCache(CURContent& record, CPageConsumer* consumer) = 0;
};
// Makes the fetch once the record is free to be written.
using RecordFetchMaker = std::function<std::unique_ptr<CRecordFetch>()>;

// Fetches the page into the record. With `if_modified_since` (not 0) the
// request becomes conditional. Waits (200 ms sleeps) while another fetch
// writes the record or a send reads it, marks it being written, runs the
// fetch, and checks the result: an error, a page above "Max Image Size" or
// a type that is not cacheable leaves the record not valid, each with its
// trace line. A throwing fetch leaves the record not valid and not being
// written, and the exception goes on. Answers the fetch's result; 1804
// counts a page verified by the server.
int FetchIntoRecord(CURContent& record, CHTTPRequest& request, CCharStream* trace,
                    int32_t if_modified_since, const RecordFetchMaker& make_fetch,
                    CPageConsumer* consumer);

#endif  // VT_ENGINE_CACHE_CACHE_DECISIONS_H_
