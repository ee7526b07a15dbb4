#include "foundation/buffered_stream.h"

#include <algorithm>
#include <cstring>

#include "foundation/error_codes.h"
#include "foundation/heap_buffer.h"
#include "foundation/packet_buffer.h"

namespace {

// The most bytes one view segment of a caller's block may cover.
constexpr size_t kMaxViewSegment = 0x40000000;

}  // namespace

CBufferedStream::CBufferedStream(uint32_t write_buffer_size) {
  if (write_buffer_size == kPacketBufferSize) {
    write_buffer_ = RefPtr<CBuffer>::Adopt(new CPacketBuffer);
  } else if (write_buffer_size != 0) {
    write_buffer_ = RefPtr<CBuffer>::Adopt(new CHeapBuffer(write_buffer_size));
  }
  write_capacity_ = write_buffer_size;
  Reset();
}

CBufferedStream::~CBufferedStream() { ReleaseChain(read_chain_); }

int CBufferedStream::Sticky() {
  if (error_ != 0) {
    read_ptr_ = read_end_ = nullptr;
    write_ptr_ = write_end_;
  }
  return error_;
}

void CBufferedStream::SetError(int error) {
  if (error_ == 0) error_ = error;
  Sticky();
}

void CBufferedStream::EmptyWriteBuffer() {
  if (write_buffer_) {
    write_ptr_ = write_buffer_->Data();
    write_end_ = write_ptr_ + write_capacity_;
  } else {
    write_ptr_ = write_end_ = nullptr;
  }
}

void CBufferedStream::DropCurrentSegment() {
  CBuffer* next = read_chain_->DetachNext();
  read_chain_->Release();
  read_chain_ = next;
}

// --- Writing ----------------------------------------------------------------

int CBufferedStream::WriteChain(CBuffer* chain) {
  int rc = RawWriteChain(chain);
  bytes_written_ += static_cast<uint32_t>(ChainLength(chain));
  return rc;
}

int CBufferedStream::Flush() {
  if (error_ != 0 || !write_buffer_) return Sticky();
  uint8_t* start = write_buffer_->Data();
  if (write_ptr_ > start) {
    write_buffer_->SetLength(static_cast<uint32_t>(write_ptr_ - start));
    error_ = WriteChain(write_buffer_.get());
    write_buffer_->SetLength(write_capacity_);
    write_ptr_ = start;
  }
  return Sticky();
}

int CBufferedStream::PutChar(int c) {
  if (error_ != 0) return Sticky();
  uint8_t byte = static_cast<uint8_t>(c);
  if (!write_buffer_) {
    // Without a buffer a byte is a write of its own (waiting for room that
    // never comes would loop for ever).
    CBuffer view(&byte, 1);
    error_ = WriteChain(&view);
    return Sticky();
  }
  if (write_ptr_ == write_end_ && Flush() != 0) return error_;
  *write_ptr_++ = byte;
  return 0;
}

int CBufferedStream::Write(const void* buffer, size_t count) {
  if (error_ != 0 || count == 0) return Sticky();
  if (count > static_cast<size_t>(write_end_ - write_ptr_) && Flush() != 0) return error_;
  if (count <= static_cast<size_t>(write_end_ - write_ptr_)) {
    std::memcpy(write_ptr_, buffer, count);
    write_ptr_ += count;
    return 0;
  }
  // Larger than the whole buffer: the caller's bytes go out as they are.
  const uint8_t* p = static_cast<const uint8_t*>(buffer);
  while (count > 0 && error_ == 0) {
    size_t n = std::min(count, kMaxViewSegment);
    CBuffer view(const_cast<uint8_t*>(p), static_cast<uint32_t>(n));
    error_ = WriteChain(&view);
    p += n;
    count -= n;
  }
  return Sticky();
}

int CBufferedStream::PutChain(const CBuffer* chain) {
  for (const CBuffer* segment = chain; segment != nullptr; segment = segment->Next()) {
    int rc = Write(segment->Data(), segment->Length());
    if (rc != 0) return rc;
  }
  return Sticky();
}

int CBufferedStream::PutCString(const char* text) {
  if (text == nullptr) return Sticky();
  return Write(text, std::strlen(text));
}

void CBufferedStream::SetWriteBuffer(CBuffer* segment) {
  write_buffer_.Reset(segment);
  write_capacity_ = segment ? segment->Length() : 0;
  EmptyWriteBuffer();
  Sticky();
}

void CBufferedStream::GetWriteBuffer(CBuffer** segment, uint32_t* used) const {
  *segment = write_buffer_.get();
  *used = write_buffer_ && write_ptr_ >= write_buffer_->Data() && error_ == 0
              ? static_cast<uint32_t>(write_ptr_ - write_buffer_->Data())
              : 0;
}

// --- Reading ----------------------------------------------------------------

int CBufferedStream::ReadChain(CBuffer** chain) {
  *chain = nullptr;
  int rc = RawReadChain(chain);
  bytes_read_ += static_cast<uint32_t>(ChainLength(*chain));
  if (rc != 0 && *chain != nullptr) {
    ReleaseChain(*chain);
    *chain = nullptr;
  }
  return rc;
}

int CBufferedStream::FillReadBuffer() {
  if (error_ != 0) return Sticky();
  if (read_chain_ != nullptr) DropCurrentSegment();
  if (read_chain_ == nullptr) {
    CBuffer* chain = nullptr;
    int rc = ReadChain(&chain);
    if (rc != 0) {
      error_ = rc;
    } else if (chain == nullptr) {
      error_ = kErrEndOfData;
    } else {
      read_chain_ = chain;
    }
  }
  if (error_ == 0) {
    read_ptr_ = read_chain_->Data();
    read_end_ = read_ptr_ + read_chain_->Length();
  }
  return Sticky();
}

int CBufferedStream::GetChar() {
  while (read_ptr_ == read_end_) {
    if (FillReadBuffer() != 0) return kEnd;
  }
  return *read_ptr_++;
}

int CBufferedStream::Read(void* buffer, size_t count) {
  if (error_ != 0) return Sticky();
  uint8_t* out = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    if (read_ptr_ == read_end_) {
      if (FillReadBuffer() != 0) return error_;
      continue;
    }
    size_t n = std::min(count, static_cast<size_t>(read_end_ - read_ptr_));
    std::memcpy(out, read_ptr_, n);
    read_ptr_ += n;
    out += n;
    count -= n;
  }
  return Sticky();
}

void CBufferedStream::UngetByte(int b) {
  if (error_ != 0 || read_chain_ == nullptr || read_ptr_ == nullptr ||
      read_ptr_ <= read_chain_->Data()) {
    return;
  }
  --read_ptr_;
  // Only a different byte is stored: a segment may be shared with other readers.
  if (*read_ptr_ != static_cast<uint8_t>(b)) *read_ptr_ = static_cast<uint8_t>(b);
}

int CBufferedStream::GetChain(CBuffer** chain) {
  *chain = nullptr;
  if (error_ != 0) return Sticky();
  error_ = ReadChain(chain);
  return Sticky();
}

int CBufferedStream::GetByte(uint8_t* out) {
  uint8_t v;
  int rc = Read(&v, sizeof v);
  if (rc == 0) *out = v;
  return rc;
}

int CBufferedStream::GetWord(uint16_t* out) {
  uint16_t v;
  int rc = Read(&v, sizeof v);
  if (rc == 0) *out = v;
  return rc;
}

int CBufferedStream::GetLong(uint32_t* out) {
  uint32_t v;
  int rc = Read(&v, sizeof v);
  if (rc == 0) *out = v;
  return rc;
}

CBuffer* CBufferedStream::TakeUnread() {
  CBuffer* result = nullptr;
  uint32_t n = UnreadInWindow();
  if (n > 0) {
    result = CPacketBuffer::CreateChain(n);
    FillChain(result, read_ptr_, n);
  }
  CBuffer* later = nullptr;
  if (read_chain_ != nullptr) {
    // The current segment is used up: its unread bytes were copied.
    later = read_chain_->DetachNext();
    read_chain_->Release();
    read_chain_ = nullptr;
  }
  read_ptr_ = read_end_ = nullptr;
  if (later != nullptr) {
    if (result != nullptr) {
      AppendChain(result, later);
    } else {
      result = later;
    }
  }
  return result;
}

CBuffer* CBufferedStream::TakeUnread(uint32_t max_bytes) {
  CBuffer* result = nullptr;
  CBuffer* tail = nullptr;
  auto append = [&](CBuffer* chain) {
    if (result == nullptr) {
      result = chain;
    } else {
      tail->SetNext(chain);
    }
    tail = LastSegment(chain);
  };
  auto copy = [&](const uint8_t* bytes, uint32_t count) {
    CBuffer* chain = CPacketBuffer::CreateChain(count);
    FillChain(chain, bytes, count);
    append(chain);
  };

  uint32_t n = std::min(max_bytes, UnreadInWindow());
  if (n > 0) {
    copy(read_ptr_, n);
    read_ptr_ += n;
  }
  uint32_t remaining = max_bytes - n;
  // The window is empty now whenever bytes remain to be taken.
  while (remaining > 0 && read_chain_ != nullptr && read_chain_->Next() != nullptr) {
    CBuffer* segment = read_chain_->Next();
    if (segment->Length() <= remaining) {
      read_chain_->SetNext(segment->DetachNext());
      remaining -= segment->Length();
      append(segment);
    } else {
      copy(segment->Data(), remaining);
      DropCurrentSegment();  // `segment` becomes the current one
      read_ptr_ = segment->Data() + remaining;
      read_end_ = segment->Data() + segment->Length();
      remaining = 0;
    }
  }
  Sticky();
  return result;
}

CBuffer* CBufferedStream::DetachReadChain() {
  CBuffer* chain = read_chain_;
  read_chain_ = nullptr;
  read_ptr_ = read_end_ = nullptr;
  return chain;
}

void CBufferedStream::Reset() {
  ReleaseChain(read_chain_);
  read_chain_ = nullptr;
  read_ptr_ = read_end_ = nullptr;
  error_ = 0;
  EmptyWriteBuffer();
}
