// A writer lives from the head of a cacheable response to the end of its
// fetch. Attaching and detaching (the record's writer field, the followers'
// list) change under the content attach lock and then the writer lock; each
// block is relayed and stored under the writer lock alone, so a reader that
// joins sees either all of a block in the stored part and the unstored
// bytes, or receives it as a message, never both and never neither.
#include "engine/cache/content_writer.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/net/body_block_message.h"
#include "engine/cache/content_lock.h"
#include "engine/cache/content_reader.h"
#include "engine/cache/ur_database_content.h"
#include "engine/prefs/preferences.h"
#include "foundation/heap_buffer.h"
#include "foundation/lock_guard.h"
#include "foundation/messaging.h"
#include "objectstore/space/odb_sequence.h"

CContentWriter::CContentWriter(CURDatabaseContent* record)
    : CContentStream(kBufferSize), m_record(record) {
  m_record->AddRef();
  m_cursor = COdbSequenceCursor::New(&m_record->Content(), /*copy=*/true);
  CLockGuard attach(ContentAttachLock());
  m_record->SetWriter(this);
}

CContentWriter::~CContentWriter() {
  CLockGuard attach(ContentAttachLock());
  CLockGuard guard(m_lock);
  if (!m_finished) {
    try {
      Flush();
    } catch (...) {
      // The page could not be stored whole; keep it from being used.
      m_record->SetValid(false);
    }
  }
  m_cursor.reset();
  m_record->SetWriter(nullptr);
  while (CLinkNode* node = m_followers.RemoveHead()) {
    auto* reader = static_cast<CPayloadNode<CContentReader>*>(node)->Payload();
    PostMessageTo(reader->m_port.PortId(), M_TERMINATE, 0, 0, nullptr);
  }
  m_record->Release();
}

uint64_t CContentWriter::FollowerQueueLimit() {
  const uint64_t limit = gPreferences != nullptr ? gPreferences->m_maxImageSize.load() : 0;
  return std::max(kMinFollowerQueue, limit);
}

int CContentWriter::WriteBlock(CBuffer* chain) {
  CLockGuard guard(m_lock);
  const uint64_t length = ChainLength(chain);
  if (length != 0 && !m_followers.IsEmpty()) {
    const uint64_t limit = FollowerQueueLimit();
    for (CLinkNode* node = m_followers.Head(); node != nullptr; node = node->Next()) {
      auto* reader = static_cast<CPayloadNode<CContentReader>*>(node)->Payload();
      if (reader->m_cutOff.load()) continue;
      const uint32_t port = reader->m_port.PortId();
      if (reader->m_queued.load() + length > limit) {
        // Ended after what it has: it reads its queue, then the end.
        reader->m_cutOff.store(true);
        PostMessageTo(port, M_TERMINATE, 0, 0, nullptr);
      } else {
        m_peakQueued = std::max(m_peakQueued, reader->m_queued.fetch_add(length) + length);
        DeliverMessage(port, new CBodyBlockMessage(Flatten(chain)), nullptr);
      }
    }
  }
  PutChain(chain);
  return Error();
}

int CContentWriter::Finish() {
  CLockGuard guard(m_lock);
  m_finished = true;
  return Flush();
}

int CContentWriter::RawWriteChain(CBuffer* chain) {
  m_lock.AssertHeld();
  if (!m_storing) return 1009;
  const uint64_t length = ChainLength(chain);
  const uint64_t limit = gPreferences != nullptr ? gPreferences->m_maxImageSize.load() : 0;
  if (m_stored + length > limit) {
    m_storing = false;
    return 1009;
  }
  if (length == 0) return 0;
  // The cursor copies what it appends; the stream hands over one segment
  // at a time, so a copy here is needed only for a longer chain.
  if (chain->Next() == nullptr) {
    m_cursor->Append(static_cast<int32_t>(length), chain->Data());
  } else {
    auto block = std::make_unique<uint8_t[]>(length);
    CopyChainTo(chain, block.get());
    m_cursor->Append(static_cast<int32_t>(length), block.get());
  }
  m_stored += static_cast<uint32_t>(length);
  m_record->Save();
  return 0;
}

bool CContentWriter::IsStoring() {
  CLockGuard guard(m_lock);
  return m_storing;
}

uint32_t CContentWriter::StoredBytes() {
  CLockGuard guard(m_lock);
  return m_stored;
}

int32_t CContentWriter::ContentLength() {
  CLockGuard guard(m_lock);
  return m_cursor != nullptr ? m_cursor->GetPosition() : 0;
}

uint64_t CContentWriter::PeakFollowerQueue() {
  CLockGuard guard(m_lock);
  return m_peakQueued;
}

int32_t CContentWriter::FollowerCountForTesting() {
  CLockGuard guard(m_lock);
  int32_t count = 0;
  for (CLinkNode* node = m_followers.Head(); node != nullptr; node = node->Next()) {
    if (!static_cast<CPayloadNode<CContentReader>*>(node)->Payload()->m_cutOff.load()) ++count;
  }
  return count;
}
