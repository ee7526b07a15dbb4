/*
 * Connects the buffering of the base stream to a disk file: collected bytes leave through
 * RawWriteChain, and RawReadChain brings in one segment for each read.
 */
#include "foundation/file_stream.h"

#include <new>

#include "foundation/error_codes.h"
#include "foundation/heap_buffer.h"

CFileStream::CFileStream() : CBufferedStream(kWriteBufferSize) {}

CFileStream::~CFileStream() {
  if (m_file.IsOpen()) m_file.Close();
}

int CFileStream::CloseFile() {
  int flush_rc = Flush();
  int close_rc = m_file.Close();
  // Runs even after a failed flush, so both results are kept in locals first.
  Reset();
  return flush_rc != 0 ? flush_rc : close_rc;
}

int CFileStream::RawWriteChain(CBuffer* chain) {
  for (CBuffer* segment = chain; segment != nullptr; segment = segment->Next()) {
    int rc = m_file.Write(segment->Data(), segment->Length());
    if (rc != 0) return rc;
  }
  return kOk;
}

int CFileStream::RawReadChain(CBuffer** chain) {
  *chain = nullptr;
  CHeapBuffer* segment;
  try {
    segment = new CHeapBuffer(kReadSegmentSize);
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
  uint32_t count = kReadSegmentSize;
  int rc = m_file.Read(segment->Data(), &count);
  if (rc != 0) {
    // The segment was not handed out yet, so it is released here and the caller's chain stays
    // null.
    segment->Release();
    return rc;
  }
  segment->SetLength(count);
  *chain = segment;
  return kOk;
}
