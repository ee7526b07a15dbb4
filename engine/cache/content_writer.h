// CContentWriter stores a page's content in its record while the page
// arrives, and relays every block to the readers that follow the download
// (browsers that asked for the same page meanwhile), so one download serves
// them all.
//
// Storing: written bytes collect in the stream's 16 KiB buffer and each full
// buffer becomes one block of the record's content sequence. Everything
// stored counts against "Max Image Size", the head included: the write that
// would cross it stops the storing for good (1009, sticky); what is stored
// stays, and the fetch then finds the page too large. Followers go on
// getting every block.
//
// Followers: WriteBlock posts a one-segment copy of each block to every
// follower's port before storing it. A follower that lets more than
// max(1 MiB, "Max Image Size") pile up unread is ended instead of being
// copied further (M_TERMINATE after what it has), so a stalled browser
// cannot fill memory.
//
// Locks, in this order: the content attach lock (content_lock.h), then the
// writer lock. The writer lock guards the followers and the storing state;
// a reader takes it only to read the stored part and join, never while it
// writes to a browser, so no browser can stall the download.
//
// Ownership: made by the fetch for a record it holds (the record's writer
// field names it until it is deleted), deleted by the fetch. It holds a
// reference to the record. Threads: the fetching store thread writes;
// followers on other store threads attach and detach under the locks.
#ifndef VT_ENGINE_CACHE_CONTENT_WRITER_H_
#define VT_ENGINE_CACHE_CONTENT_WRITER_H_

#include <cstdint>
#include <memory>

#include "engine/cache/content_stream.h"
#include "foundation/link_list.h"
#include "foundation/lock.h"
#include "foundation/thread_annotations.h"

class CContentReader;
class COdbSequenceCursor;
class CURDatabaseContent;

class CContentWriter final : public CContentStream {
 public:
  // The least a follower may have queued before it is ended.
  static constexpr uint64_t kMinFollowerQueue = 1 << 20;

  // Becomes the record's writer; appends after what the record stores.
  explicit CContentWriter(CURDatabaseContent* record);
  // Stores the last buffered bytes (unless Finish did), leaves the record
  // and ends every follower after the blocks it was sent. A store failure
  // here marks the record not valid (a destructor cannot pass it on).
  ~CContentWriter() override;

  // Relays `chain` (borrowed) to the followers, then writes it to the
  // stream. Answers 0, or the sticky error (1009 once the page is too large
  // to store). A store failure throws.
  int WriteBlock(CBuffer* chain);
  // Stores the last buffered bytes now, where a store failure can still be
  // thrown to the fetch. Answers the sticky error.
  int Finish();

  // True until the page was found too large to store.
  bool IsStoring();
  // Bytes stored in the record's sequence so far.
  uint32_t StoredBytes();
  // The length of the record's content (through the cursor).
  int32_t ContentLength();
  int32_t FollowerCountForTesting();
  // The most bytes one follower had queued and unread at any block so far.
  uint64_t PeakFollowerQueue();

 protected:
  int RawWriteChain(CBuffer* chain) override;

 private:
  friend class CContentReader;

  // The follower bound for the running "Max Image Size".
  static uint64_t FollowerQueueLimit();

  CLock m_lock;
  CURDatabaseContent* m_record;  // one reference
  std::unique_ptr<COdbSequenceCursor> m_cursor;
  uint32_t m_stored GUARDED_BY(m_lock) = 0;
  bool m_storing GUARDED_BY(m_lock) = true;
  uint64_t m_peakQueued GUARDED_BY(m_lock) = 0;
  CLinkList m_followers GUARDED_BY(m_lock);  // readers' list links
  bool m_finished = false;
};

#endif  // VT_ENGINE_CACHE_CONTENT_WRITER_H_
