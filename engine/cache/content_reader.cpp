// A reader's life: made by a send from the cache; the first read decides
// whether it reads a finished page (chunks of stored blocks, then the end)
// or follows a download (the stored part and the writer's unstored bytes at
// once, then one posted block per read until the writer ends it). Joining
// happens under the writer lock, which the reader lets go before it
// answers; leaving happens in the destructor under the content attach lock,
// the lock under which the writer empties its followers when it ends.
#include "engine/cache/content_reader.h"

#include "engine/net/body_block_message.h"
#include "engine/cache/content_lock.h"
#include "engine/cache/content_writer.h"
#include "engine/cache/ur_database_content.h"
#include "engine/engine_messages.h"
#include "engine/stats/statistics.h"
#include "foundation/lock_guard.h"
#include "foundation/messaging.h"
#include "foundation/packet_buffer.h"
#include "objectstore/space/odb_blob_handle.h"
#include "objectstore/space/odb_sequence.h"

namespace {

// A packet-buffer copy of `length` bytes at `data`; the caller owns it.
CBuffer* CopyToPackets(const uint8_t* data, uint32_t length) {
  CBuffer* copy = CPacketBuffer::CreateChain(length);
  FillChain(copy, data, length);
  return copy;
}

// Appends `part` (taken over) to the chain whose head is *head.
void Append(CBuffer** head, CBuffer* part) {
  if (part == nullptr) return;
  if (*head == nullptr) {
    *head = part;
  } else {
    AppendChain(*head, part);
  }
}

}  // namespace

CContentReader::CContentReader(CURDatabaseContent* record, bool count)
    : CContentStream(0), m_record(record), m_count(count) {
  m_record->AddRef();
  m_record->AddReader();
  m_cursor = COdbSequenceCursor::New(&m_record->Content(), /*copy=*/true);
}

CContentReader::~CContentReader() {
  {
    CLockGuard attach(ContentAttachLock());
    if (m_link.List() != nullptr) {
      CLockGuard guard(m_writer->m_lock);
      m_writer->m_followers.Remove(&m_link);
    }
  }
  FlushPort(m_port.PortId());
  m_cursor.reset();
  m_record->RemoveReader();
  m_record->Release();
}

int CContentReader::RewindContent() {
  if (m_joined) return 1009;
  m_cursor->Reset();
  Reset();
  m_started = false;
  return 0;
}

int CContentReader::RawReadChain(CBuffer** chain) {
  *chain = nullptr;
  if (m_joined) return Follow(chain);
  if (!m_started) {
    m_started = true;
    CLockGuard attach(ContentAttachLock());
    CContentWriter* writer = m_record->GetWriter();
    if (writer != nullptr) {
      CLockGuard guard(writer->m_lock);
      // The writer cannot go while its lock is held; others may attach.
      attach.Unlock();
      if (!writer->m_storing) return 1502;
      CBuffer* bytes = ReadStored(UINT64_MAX);
      CBuffer* segment = nullptr;
      uint32_t used = 0;
      writer->GetWriteBuffer(&segment, &used);
      if (segment != nullptr && used != 0) Append(&bytes, CopyToPackets(segment->Data(), used));
      writer->m_followers.AddTail(&m_link);
      m_writer = writer;
      m_joined = true;
      guard.Unlock();
      if (bytes != nullptr) {
        *chain = bytes;
        return 0;
      }
      return Follow(chain);
    }
  }
  *chain = ReadStored(kReadChunk);
  return *chain != nullptr ? 0 : 1009;
}

CBuffer* CContentReader::ReadStored(uint64_t minimum) {
  CBuffer* bytes = nullptr;
  uint64_t collected = 0;
  try {
    while (collected < minimum) {
      bool was_held = false;
      COdbBlobHandle* block = m_cursor->GetDataPointer(&was_held);
      if (block == nullptr) break;
      const bool in_memory = block->GetBytes() != nullptr;
      const uint8_t* data = block->GetData();
      const uint32_t length = block->GetLength();
      if (data != nullptr && length != 0) Append(&bytes, CopyToPackets(data, length));
      block->SetHoldFlag(was_held);
      if (!in_memory) {
        size_t need = length;
        block->Purge(&need);
      }
      collected += length;
    }
  } catch (...) {
    ReleaseChain(bytes);
    throw;
  }
  if (m_count && collected != 0) {
    if (CStatistics* statistics = gStatistics.load()) {
      statistics->m_cacheBytes.fetch_add(static_cast<uint32_t>(collected));
    }
  }
  return bytes;
}

int CContentReader::Follow(CBuffer** chain) {
  CMessage* message = nullptr;
  if (m_port.Receive(M_ANYMESSAGE, -1, &message) != 0 || message == nullptr) return 1009;
  int result = 1009;
  if (message->Code() == M_RESPONSE_BODY) {
    *chain = static_cast<CBodyBlockMessage*>(message)->TakeChain();
    m_queued.fetch_sub(ChainLength(*chain));
    result = 0;
  }
  delete message;
  return result;
}
