// CPageFetch is the requesting thread's side of one exchange with a network
// agent. The thread makes the agent and then takes its messages one by one:
// the caching form relays the response to the page consumer as it arrives,
// decides whether it may be stored, fills the page record from the head,
// stores head and body through a content writer (which also feeds the
// browsers that joined the download) and scans HTML for its title and
// links; the pass-through form (POST) only relays, and feeds the request
// body to the agent.
//
// The agent's messages reach the thread's own port through a port of the
// conversation's that is redirected there, so a message to the thread
// (M_TERMINATE) ends the conversation too, and once the conversation's port
// is gone the agent's late messages are refused instead of piling up.
//
// Ownership: lives on the stack of the fetch into a record or of a
// pass-through, for one conversation. The page request, record and
// consumer are borrowed; the scanner, the writer and a reference to the
// response are owned. A conversation that was abandoned interrupts its
// agent when the fetch is destroyed.
// Threads: the requesting store thread, under the store lock; its waits
// give the lock up.
#ifndef VT_ENGINE_FETCH_PAGE_FETCH_H_
#define VT_ENGINE_FETCH_PAGE_FETCH_H_

#include <cstdint>
#include <memory>

#include "engine/cache/cache_decisions.h"
#include "foundation/ref_counted.h"

class CContentWriter;
class CHTTPResponse;
class CLinkScanner;
class CMessage;
class CPageConsumer;
class CPageRequest;
class CURContent;
class CURLReadLock;

// Called when a browser's fetch brings an HTML page: the blind prefetches
// still queued for the page before it are no longer wanted, since the
// browser has moved on. Null until the prefetch queue wires it (at the
// engine's start, while no fetch runs).
using BlindPrefetchDropper = void (*)();
extern BlindPrefetchDropper gDropBlindPrefetches;

class CPageFetch final : public CRecordFetch {
 public:
  // How long each wait lasts once the browser's connection is closing.
  static constexpr int32_t kClosingWaitMs = 2000;

  // `read_lock`: the page request's, released once a head that will be
  // stored has arrived (null for a pass-through). `user`: 1 for a browser's
  // fetch, 0 for a prefetch. `conditional`: the request carries the
  // proxy's own If-Modified-Since (the record's Last-Modified), so that a
  // 304 speaks of the stored copy.
  CPageFetch(CPageRequest* page_request, CURLReadLock* read_lock, int user, bool conditional);
  // Drops the scanner and the response; interrupts an agent that still
  // runs; deletes the writer (followers learn that the page ended).
  ~CPageFetch() override;
  CPageFetch(const CPageFetch&) = delete;
  CPageFetch& operator=(const CPageFetch&) = delete;

  // The caching conversation: 0, 1804 (the server answered 304), 1117 (a
  // 503), 901 (the browser's side failed, or an error came after the reply
  // head had gone out), or the agent's error number. May throw (a store
  // failure, an interrupt).
  int FetchIntoCache(CURContent& record, CPageConsumer* consumer) override;
  // The pass-through conversation: 0, 901 or the agent's error number.
  int FetchPassThrough(CPageConsumer* consumer);

 private:
  // Waits for the next message on the thread's port (without a limit, or
  // kClosingWaitMs once the browser's side is closing): 0, or 901.
  int Next(CMessage** message);
  // The caching conversation's steps; a non-zero answer ends it.
  int OnHead(CMessage* message);
  void PrepareRecord();
  int OnBody(CMessage* message);
  void OnFinished();
  // Copies the next part of the browser's request body to the server
  // stream and answers the agent: false when there was none (M_ABORT).
  bool SendRequestBody(CMessage* message, int* error);

  uint32_t m_agentId = 0;
  CURContent* m_record = nullptr;
  CPageRequest* m_pageRequest;
  CPageConsumer* m_consumer = nullptr;
  std::unique_ptr<CLinkScanner> m_scanner;
  CURLReadLock* m_readLock;
  RefPtr<CHTTPResponse> m_response;
  std::unique_ptr<CContentWriter> m_writer;
  int m_scan = 0;
  int m_user;
  int m_mayCache = 0;
  bool m_conditional;
  bool m_closing = false;   // M_TCPCLOSING came
  bool m_headSent = false;  // the consumer has the reply head
};

#endif  // VT_ENGINE_FETCH_PAGE_FETCH_H_
