// The buffered store stream. The stream's mark always names the file
// position of the next byte: with a read buffer, mark = file mark +
// (position - valid start); with a write buffer, mark = file mark +
// position. Every path that takes, moves or gives back a buffer keeps that
// true, so a read after any of them reads at the mark.
#include "objectstore/streams/odb_container_stream.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "objectstore/objects/odb_class_info.h"
#include "objectstore/format/odb_exception.h"
#include "objectstore/streams/odb_io_buffer.h"
#include "objectstore/objects/odb_memory.h"
#include "objectstore/objects/odb_persist.h"
#include "objectstore/btree/odb_select.h"

// Until SetLength is called the stream works with a default length.
COdbContainerStream::COdbContainerStream(COdbStoreBase* store) : m_store(store) {
  m_length = kOdbDefaultLength;
}

// Nothing is flushed here: the write buffer is released as it is. Call Flush or Close first if its
// bytes are still wanted.
COdbContainerStream::~COdbContainerStream() {
  ReleaseReadBuffer();
  ReleaseWriteBuffer();
  COdbIOBuffer::ForgetStream(this);
}

void COdbContainerStream::ReleaseReadBuffer() {
  if (m_read != nullptr) {
    m_read->Release();
    m_read = nullptr;
  }
}

void COdbContainerStream::ReleaseWriteBuffer() {
  if (m_write != nullptr) {
    m_write->Release();
    m_write = nullptr;
  }
}

// The two lengths guard different reads: ReadBlock refuses a block that ends past m_length, while
// FillReadBuffer cuts its fill at m_physicalLength.
void COdbContainerStream::SetLength(uint32_t length, bool physical) {
  m_length = length;
  if (physical) m_physicalLength = length;
}

void COdbContainerStream::TakeReadBuffer() {
  if (m_read != nullptr) return;
  if (m_write != nullptr) {
    // Flushing moves the mark to the end of the written bytes when the position had been set back,
    // so the caller's place is kept here and put back.
    const uint32_t saved = m_mark;
    FlushWriteBuffer();
    m_mark = saved;
  }
  // The new buffer starts empty at the current mark, so that a read that
  // finds it empty reads at the mark.
  m_read = COdbIOBuffer::Get(this, true, m_mark);
}

void COdbContainerStream::TakeWriteBuffer() {
  if (m_write != nullptr) return;
  ReleaseReadBuffer();
  m_write = COdbIOBuffer::Get(this, false, m_mark);
}

// Moves the mark to the end of the buffered range and leaves the buffer empty there. File mark
// 1000 with 24 bytes gives 1024; a buffer that is already empty keeps its mark.
void COdbContainerStream::Advance() {
  m_mark = m_read->file_mark + m_read->count;
  m_read->file_mark = m_mark;
  m_read->count = 0;
}

void COdbContainerStream::FlushWriteBuffer() {
  COdbIOBuffer* b = m_write;
  if (b == nullptr) return;
  // After a move backwards the position lies below the highest byte written, and the bytes between
  // still have to go out. 100 bytes written and then 60 back gives position 40 and high water 100:
  // all 100 are written.
  const uint32_t n = std::max(b->position, b->high_water);
  if (n == 0) {
    ReleaseWriteBuffer();
    return;
  }
  // Both values are taken now because the buffer is given back during the write and must not be
  // read after it.
  const bool ahead = b->high_water > b->position;
  const uint32_t end = b->file_mark + n;
  RawWrite(b->data, n);  // gives the buffer back
  ReleaseWriteBuffer();
  if (ahead) m_mark = end;
}

void COdbContainerStream::Flush(bool) {
  ReleaseReadBuffer();
  FlushWriteBuffer();
}

void COdbContainerStream::Close() {
  if (IsOpen()) Flush(false);
}

// Moves inside the held buffer where it can; otherwise it flushes and starts afresh at the new
// mark.
void COdbContainerStream::SetMark(uint32_t mark) {
  const uint32_t old = m_mark;
  if (mark == old) return;
  const uint32_t d = mark > old ? mark - old : old - mark;
  if (COdbIOBuffer* w = m_write) {
    // With file mark 500 and position 40, going to 510 leaves position 10 and remembers 40 as high
    // water. Going to 500 itself moves by the whole position and takes the flush below.
    if (mark < old && d < w->position) {
      w->high_water = std::max(w->high_water, w->position);
      w->position -= d;
      m_mark = mark;
      return;
    }
    // Forward moves stop at the highest byte written, so no unwritten gap ends up in the file.
    // From position 10 with high water 40, a move of 30 stays in the buffer and 31 flushes. The
    // sum is made in 64 bits so that it cannot wrap.
    if (mark > old && w->high_water > 0 &&
        static_cast<uint64_t>(w->position) + d <= std::max(w->high_water, w->position)) {
      w->position += d;
      m_mark = mark;
      return;
    }
  } else if (COdbIOBuffer* r = m_read) {
    if (mark < old && d <= r->position - r->ValidStart()) {
      r->position -= d;
      m_mark = mark;
      return;
    }
    // The new position has to lie on a byte in the buffer; landing exactly on its end gives the
    // buffer up.
    if (mark > old && static_cast<uint64_t>(r->position) + d < kOdbIOBufferSize) {
      r->position += d;
      m_mark = mark;
      return;
    }
  } else {
    m_mark = mark;
    return;
  }
  Flush(false);
  // Set after the flush, which may itself move the mark.
  m_mark = mark;
}

void COdbContainerStream::FillReadBuffer(uint32_t mark, uint32_t count) {
  SetMark(mark);
  if (m_write != nullptr) FlushWriteBuffer();
  // Set again because flushing a write buffer with bytes ahead of its position moves the mark.
  m_mark = mark;
  TakeReadBuffer();
  // Count 0 asks for a full buffer less the mark's distance past a multiple of kOdbFillBoundary: a
  // mark 10 past one gives kOdbIOBufferSize - 10 bytes.
  uint32_t n = count != 0 ? std::min(count, kOdbIOBufferSize)
                          : kOdbIOBufferSize - (mark % kOdbFillBoundary);
  // A mark at or past the physical end gives an empty buffer. That test comes first, so the
  // subtraction cannot wrap.
  n = mark >= m_physicalLength ? 0 : std::min(n, m_physicalLength - mark);
  COdbIOBuffer* b = m_read;
  // The data is put at the tail of the buffer, so a position equal to kOdbIOBufferSize means used
  // up, however little was read.
  if (n > 0) RawRead(b->data + kOdbIOBufferSize - n, n);
  b->position = kOdbIOBufferSize - n;
  b->valid_start = n == kOdbIOBufferSize ? -1 : static_cast<int32_t>(kOdbIOBufferSize - n);
  b->file_mark = mark;
  b->count = n;
}

// Takes what the buffer still has and reads the rest straight into the caller's memory. With 30
// bytes left and 100 wanted, 30 are copied and 70 read directly. The buffer is not refilled here;
// FillReadBuffer does that.
void COdbContainerStream::ReadBytes(void* buffer, size_t count, uint32_t) {
  if (count == 0) return;
  auto* out = static_cast<uint8_t*>(buffer);
  TakeReadBuffer();
  COdbIOBuffer* b = m_read;
  if (b->position < kOdbIOBufferSize) {
    const size_t k = std::min<size_t>(count, kOdbIOBufferSize - b->position);
    memcpy(out, b->data + b->position, k);
    b->position += static_cast<uint32_t>(k);
    m_mark += static_cast<uint32_t>(k);
    out += k;
    count -= k;
    if (count == 0) {
      if (b->position == kOdbIOBufferSize) ReleaseReadBuffer();
      return;
    }
  }
  // Brings the mark to the first byte after the buffered ones, so that the direct read starts
  // there.
  Advance();
  RawRead(out, count);
  m_mark += static_cast<uint32_t>(count);
  ReleaseReadBuffer();
}

void COdbContainerStream::WriteBytes(const void* buffer, size_t count, uint32_t) {
  if (count == 0) return;
  TakeWriteBuffer();
  COdbIOBuffer* b = m_write;
  // Strictly less, so a buffer never stays completely full: a write that would just fill it takes
  // the path below.
  if (count < kOdbIOBufferSize - b->position) {
    memcpy(b->data + b->position, buffer, count);
    b->position += static_cast<uint32_t>(count);
    m_mark += static_cast<uint32_t>(count);
    return;
  }
  // Worked out before the write, which gives the buffer back.
  const uint32_t next_mark = b->file_mark + b->position;
  // Writing up to the position is enough even if high water lies beyond it: count reaches at least
  // to the end of the buffer, so the new data covers those bytes.
  if (b->position > 0) {
    RawWrite(b->data, b->position);
  }
  ReleaseWriteBuffer();
  m_mark = next_mark;
  // Large data goes out directly without a copy; smaller data starts a new buffer at the next
  // mark.
  if (count >= kOdbIOBufferSize) {
    RawWrite(buffer, count);
  } else {
    m_write = COdbIOBuffer::Get(this, false, next_mark);
    memcpy(m_write->data, buffer, count);
    m_write->position = static_cast<uint32_t>(count);
  }
  m_mark = next_mark + static_cast<uint32_t>(count);
}

void COdbContainerStream::BeginObjectRead(const COdbPersist& object) {
  FillReadBuffer(object.GetMark(), 0);
}

void COdbContainerStream::BeginObjectWrite(const COdbPersist& object) {
  SetMark(object.GetMark());
}

// Returns a block that the caller owns, or null with the length set to 0 when mark or length is 0.
OdbBlockPtr COdbContainerStream::ReadBlock(uint32_t mark, uint32_t* length, uint32_t tag) {
  if (mark == 0 || *length == 0) {
    *length = 0;
    return OdbBlockPtr(nullptr, OdbBlockFree{0});
  }
  // Added in 64 bits, so a damaged mark near the top of the range cannot wrap round and pass the
  // check.
  const uint64_t end = static_cast<uint64_t>(mark) + *length;
  // Pending bytes are written out before the file's length is asked for.
  if (m_write != nullptr) {
    const uint32_t saved = m_mark;
    FlushWriteBuffer();
    SetMark(saved);
  }
  if (end > m_length || end > GetFileLength()) ThrowOSError(kOdbErrCompat, "Block beyond the file!");
  const uint32_t n = *length;
  OdbBlockPtr block(static_cast<uint8_t*>(OdbCountedAlloc(n)), OdbBlockFree{n});
  const uint32_t saved = m_mark;
  SetMark(mark);
  ReadBytes(block.get(), n, tag);
  // A saved mark at or past the physical end is not put back; the mark then stays behind the
  // block.
  if (saved < m_physicalLength) SetMark(saved);
  return block;
}

// ---------------------------------------------------------------------------
// List frames and select records.

void COdbContainerStream::BeginList(uint32_t tag) {
  // The deepest frame used is kOdbListFrames - 1. Frame 0 stands for being outside any list.
  if (m_depth >= kOdbListFrames - 1) ThrowOSError(kOdbErrCompat, "Lists nested too deeply!");
  if (m_depth > 0) ++m_frames[m_depth].count;
  ListFrame& f = m_frames[++m_depth];
  f = ListFrame{};
  f.tag = kOdbTagList;
  // The direction follows from the buffer held at this moment, so a list to be written needs a
  // write buffer already taken.
  f.writing = m_write != nullptr;
  if (f.writing) {
    // Remembers where the 0 placeholder goes, for EndList to overwrite.
    f.count_mark = m_mark;
    WriteUShort(0, tag);
  } else {
    // Read as a signed number, so a stored count above 32767 comes out negative and is refused as
    // damage.
    const int16_t count = ReadShort(tag);
    if (count < 0) ThrowOSError(kOdbErrCompat, "Bad list count!");
    f.count = count;
  }
}

void COdbContainerStream::EndList() {
  if (m_depth <= 0) return;
  const ListFrame& f = m_frames[m_depth];
  // An empty list needs no second write, as the placeholder already says 0. With 3 items, a count
  // at 200 and the mark at 260, it goes back to 200, writes 3 and returns to 260.
  if (f.writing && f.count > 0) {
    const uint32_t saved = m_mark;
    SetMark(f.count_mark);
    WriteUShort(static_cast<uint16_t>(f.count), kOdbTagList);
    SetMark(saved);
  }
  --m_depth;
}

int COdbContainerStream::GetListCount() { return m_depth > 0 ? m_frames[m_depth].count : 0; }

uint32_t COdbContainerStream::GetListTag() {
  return m_depth > 0 ? m_frames[m_depth].tag : kOdbTagNull;
}

uint32_t COdbContainerStream::PeekTag() {
  const uint32_t saved = m_mark;
  const uint32_t tag = ReadULong(kOdbTagNull);
  SetMark(saved);
  // Outside a list this goes into frame 0, and GetListTag still answers the null tag there.
  m_frames[m_depth].tag = tag;
  return tag;
}

bool COdbContainerStream::NextListItem() {
  if (m_depth <= 0) return false;
  ListFrame& f = m_frames[m_depth];
  return ++f.index < f.count;
}

// Writes kind, order mask and tag in the order ReadSelect takes them. The list stays open, so the
// caller must end it with EndList.
void COdbContainerStream::BeginSelect(uint32_t kind, const COdbSelect& select, uint32_t tag) {
  WriteULong(kind, tag);
  WriteULong(select.GetOrderMask(), tag);
  WriteULong(select.GetTag(), tag);
  BeginList(tag);
  WriteBool(select.HasNoValue() || select.GetOrderMask() == kOdbOrderAll, OdbFourCC("mach"));
}

// Opens no list, so it needs no EndList. The kind also stands in the place of the tag.
void COdbContainerStream::BeginPlainSelect(uint32_t kind, uint32_t tag) {
  WriteULong(kind, tag);
  WriteULong(kOdbOrderEqual, tag);
  WriteULong(kind, tag);
}

std::unique_ptr<COdbSelect> COdbContainerStream::ReadSelect(uint32_t tag) {
  const uint32_t kind = ReadULong(tag);
  const uint32_t mask = ReadULong(tag);
  const uint32_t field = ReadULong(tag);
  // Taken before BeginList so that a throw from there on closes whatever lists were opened. Only
  // the depth is restored, not the mark.
  const int16_t depth = m_depth;
  // A damaged record leaves the frames as they were before it.
  struct DepthGuard {
    int16_t* depth;
    int16_t saved;
    bool done = false;
    ~DepthGuard() {
      if (!done) *depth = saved;
    }
  } guard{&m_depth, depth};
  BeginList(tag);
  const COdbSelectClassInfo* info = COdbSelectClassInfo::FindByKind(kind);
  if (info == nullptr || info->GetFactory() == nullptr) {
    ThrowOSError(kOdbErrUnknown, "Unknown select kind!");
  }
  std::unique_ptr<COdbSelect> select(info->GetFactory()());
  ThrowIfNull(select.get());
  select->ReadObject(*this, field, mask, tag);
  EndList();
  guard.done = true;
  return select;
}

// ---------------------------------------------------------------------------

COdbIOBuffer* COdbContainerStream::DetachReadBuffer(uint32_t* mark) {
  // The buffer goes to the caller unreleased, and the mark with it, so that AttachReadBuffer can
  // later resume at the same place.
  if (mark != nullptr) *mark = m_mark;
  return std::exchange(m_read, nullptr);
}

COdbIOBuffer* COdbContainerStream::DetachWriteBuffer() { return std::exchange(m_write, nullptr); }

void COdbContainerStream::AttachReadBuffer(COdbIOBuffer* buffer, uint32_t mark) {
  ReleaseReadBuffer();
  if (buffer == nullptr) return;
  // On refusal the stream is left without a read buffer and keeps its own mark, not the one passed
  // in.
  if (buffer->in_use == 0 || buffer->stream != this) return;  // taken back meanwhile
  m_read = buffer;
  m_mark = mark;
}

void COdbContainerStream::AttachWriteBuffer(COdbIOBuffer* buffer) {
  // Checked before the release, so a refused buffer leaves the present write buffer in place. The
  // mark is not set here: the caller must have it at the buffer's file mark plus position.
  if (buffer == nullptr || buffer->in_use == 0 || buffer->stream != this) return;
  ReleaseWriteBuffer();
  m_write = buffer;
}
