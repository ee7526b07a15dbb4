// CContentReader reads a page record's stored content for a send from the
// cache, and follows the download when the page is still being written.
//
// Without a writer, each read answers the next stored blocks, at least
// 16 KiB at a time (copied into packet buffers), then 1009 at the end.
//
// With a writer, the first read takes, in one step under the writer lock,
// the whole stored part (at most "Max Image Size", since storing stops
// there) and the bytes the writer holds but has not stored yet, joins the
// writer's followers and lets the lock go; only then does it answer. From
// then on each read waits on the reader's own port for the next block the
// writer posts, and answers 1009 when the writer ends (or ends this
// follower, see content_writer.h). A page that had already outgrown "Max
// Image Size" when the reader started cannot be read: 1502, nothing read.
//
// Bytes read count as sent from the cache when the count flag is set. A
// block loaded from the file only for this read leaves memory again.
//
// Ownership: the sender makes and deletes it (holding the record); it holds
// a reference to the record and raises the record's reader count while it
// lives, so no new fetch starts writing the record under it. A reader
// deleted before its writer leaves the followers first.
// Threads: one store thread (the sender), under the store lock.
#ifndef VT_ENGINE_CACHE_CONTENT_READER_H_
#define VT_ENGINE_CACHE_CONTENT_READER_H_

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/cache/content_stream.h"
#include "foundation/link_list.h"
#include "foundation/port_ref.h"

class CContentWriter;
class COdbSequenceCursor;
class CURDatabaseContent;

class CContentReader final : public CContentStream {
 public:
  // The least a read of the stored part collects.
  static constexpr uint32_t kReadChunk = 16384;

  CContentReader(CURDatabaseContent* record, bool count);
  ~CContentReader() override;

  // Back to the start of the stored part: 0, or 1009 once the reader has
  // joined a writer (its place among the followers cannot be undone).
  int RewindContent();

  bool HasJoinedForTesting() const { return m_joined; }
  uint32_t PortIdForTesting() const { return m_port.PortId(); }

 protected:
  int RawReadChain(CBuffer** chain) override;

 private:
  friend class CContentWriter;

  // The next stored bytes, at least `minimum` unless the stored part ends
  // first (null when nothing is left). Counts them when asked to.
  CBuffer* ReadStored(uint64_t minimum);
  // Waits for the writer's next block: 0 with the chain, or 1009.
  int Follow(CBuffer** chain);

  CPortRef m_port;
  CPayloadNode<CContentReader> m_link{this};
  // Bytes posted to this reader and not yet taken; the writer adds, the
  // reader subtracts.
  std::atomic<uint64_t> m_queued{0};
  // Set by the writer when it ended this follower for letting too much pile
  // up: it posts nothing more. The reader stays listed, so that being
  // listed always means that the writer is alive.
  std::atomic<bool> m_cutOff{false};
  CContentWriter* m_writer = nullptr;  // the writer joined, while listed
  CURDatabaseContent* m_record;  // one reference
  std::unique_ptr<COdbSequenceCursor> m_cursor;
  bool m_count;
  bool m_started = false;  // the first read ran
  bool m_joined = false;   // in a writer's followers (or was)
};

#endif  // VT_ENGINE_CACHE_CONTENT_READER_H_
