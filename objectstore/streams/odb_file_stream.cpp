/*
 * Puts the buffered store stream on a real file: it opens and locks the file named by the
 * location, and moves bytes at the position the buffering above has settled on. The location is
 * held by reference count and leads to the open store, whose codes take precedence over the
 * stream's own. The first failed write or sync is kept in m_failure; from then on writes, hard
 * flushes and physical length changes are refused until the file is opened again.
 */
#include "objectstore/streams/odb_file_stream.h"

#include <cerrno>

#include "objectstore/format/odb_exception.h"
#include "objectstore/streams/odb_io_buffer.h"
#include "objectstore/objects/odb_store_base.h"
#include "objectstore/streams/odb_stream_location.h"

COdbWinFileStream::COdbWinFileStream(COdbStoreBase* store) : COdbContainerStream(store) {}

COdbWinFileStream::~COdbWinFileStream() {
  try {
    // Has to happen here: closing writes the buffer out through RawWrite, which is gone once the
    // base destructor runs, and that one drops the buffers unwritten.
    Close();
  } catch (const CException&) {
    // A destructor cannot report; the store closes explicitly before this.
  }
  if (m_location != nullptr) m_location->ReleaseLocation();
}

uint32_t COdbWinFileStream::GetCreator() {
  COdbStoreBase* store = m_location ? m_location->GetOpenStore() : nullptr;
  return store ? store->GetCreatorCode() : COdbContainerStream::GetCreator();
}

uint32_t COdbWinFileStream::GetFileType() {
  COdbStoreBase* store = m_location ? m_location->GetOpenStore() : nullptr;
  if (store != nullptr) return store->GetTypeCode();
  return m_location ? m_location->GetLocationType() : COdbContainerStream::GetFileType();
}

// The stream's own copy is set as well, since Create and a stream without an open store use it.
void COdbWinFileStream::SetCreator(uint32_t code) {
  COdbContainerStream::SetCreator(code);
  COdbStoreBase* store = m_location ? m_location->GetOpenStore() : nullptr;
  if (store != nullptr) store->SetCreatorCode(code);
}

void COdbWinFileStream::SetFileType(uint32_t code) {
  COdbContainerStream::SetFileType(code);
  if (m_location == nullptr) m_location = OdbMakeLocation(code);
  m_location->SetLocationType(code);
  if (COdbStoreBase* store = m_location->GetOpenStore()) store->SetTypeCode(code);
}

// Retains before it releases, so setting the location already held cannot drop its last reference
// in between.
void COdbWinFileStream::SetLocation(COdbStreamLocation* location) {
  if (location != nullptr) location->RetainLocation();
  if (m_location != nullptr) m_location->ReleaseLocation();
  m_location = location;
}

void COdbWinFileStream::Open(uint32_t access) {
  if (m_location == nullptr) ThrowOSError(ENOENT, "File open failed!");
  const bool writable = (access & kOdbAccessWrite) != 0;
  SetReadOnly(!writable);
  const std::string path = platform::ToNativePath(m_location->GetNativePath());
  unsigned mode = platform::PlatFile::kRead;
  if (writable) mode |= platform::PlatFile::kWrite;
  // Never creates a file; Create has to come first for a new one.
  int rc = m_file.Open(path, mode, platform::PlatFile::Disposition::kOpenExisting);
  if (rc != 0) ThrowOSError(rc, "File open failed!");
  // The lock stands in for a no-sharing open: it belongs to this open file
  // description, so a second open in this process is refused as well.
  const bool shared = (access & kOdbShareRead) != 0;
  rc = m_file.Lock(shared ? platform::PlatFile::LockKind::kShared
                          : platform::PlatFile::LockKind::kExclusive,
                   /*wait=*/false);
  if (rc != 0) {
    m_file.Close();
    ThrowOSError(rc == EWOULDBLOCK ? EAGAIN : rc, "File open failed!");
  }
  int64_t size = 0;
  rc = m_file.GetSize(&size);
  if (rc != 0) {
    m_file.Close();
    ThrowOSError(rc, "Get file length failed!");
  }
  // Marks and lengths are 32 bits wide, so 4294967295 bytes is the largest file accepted.
  if (size > static_cast<int64_t>(UINT32_MAX)) {
    m_file.Close();
    ThrowOSError(kOdbErrCompat, "Get file length failed!");
  }
  // Calls the base directly to record the size; the override would truncate the open file.
  COdbContainerStream::SetLength(static_cast<uint32_t>(size), true);
  m_failure = 0;
}

void COdbWinFileStream::Create() {
  if (m_location == nullptr) ThrowOSError(ENOENT, "File create failed!");
  m_location->CreateFile(COdbContainerStream::GetCreator());
}

// Drops the gathered bytes, keeps the first error and throws. A later failure does not replace the
// code already stored.
void COdbWinFileStream::Fail(int rc, const char* label) {
  ReleaseWriteBuffer();
  if (m_failure == 0) m_failure = rc;
  ThrowOSError(rc, label);
}

void COdbWinFileStream::ThrowIfFailed(const char* label) {
  if (m_failure != 0) Fail(m_failure, label);
}

void COdbWinFileStream::Close() {
  if (!m_file.IsOpen()) return;
  // A failed stream's buffered bytes belong to the torn commit: dropped.
  if (m_failure != 0) {
    ReleaseWriteBuffer();
    ReleaseReadBuffer();
  } else {
    // Skipped after a failure, because writing would raise the old error again and the file would
    // never be closed.
    Flush(false);
  }
  const int rc = m_file.Close();
  if (rc != 0) ThrowOSError(rc, "File close failed!");
}

void COdbWinFileStream::Flush(bool hard) {
  // The buffer goes out first, so that the sync below covers its bytes too.
  COdbContainerStream::Flush(hard);
  if (hard && m_file.IsOpen()) {
    ThrowIfFailed("File flush failed!");
    const int rc = m_file.Sync();
    if (rc != 0) Fail(rc, "File flush failed!");
  }
}

void COdbWinFileStream::SetLength(uint32_t length, bool physical) {
  if (physical && m_file.IsOpen()) {
    ThrowIfFailed("Set file length failed!");
    // The file is changed before the recorded lengths, so a failed truncation leaves them as they
    // were.
    const int rc = m_file.Truncate(length);
    if (rc != 0) ThrowOSError(rc, "Set file length failed!");
  }
  COdbContainerStream::SetLength(length, physical);
}

// Asks the file itself rather than the recorded length, and caps the answer at the 32-bit maximum.
uint32_t COdbWinFileStream::GetFileLength() {
  if (!m_file.IsOpen()) return kOdbDefaultLength;
  int64_t size = 0;
  const int rc = m_file.GetSize(&size);
  if (rc != 0) ThrowOSError(rc, "Get file length failed!");
  return size > static_cast<int64_t>(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(size);
}

std::string COdbWinFileStream::GetPath() { return m_location ? m_location->GetNativePath() : ""; }
std::string COdbWinFileStream::GetName() { return m_location ? m_location->GetFileName() : ""; }
std::string COdbWinFileStream::GetDisplayName() { return GetPath(); }

void COdbWinFileStream::SetPath(const std::string& path) {
  if (m_location == nullptr) m_location = OdbMakeLocation(GetFileType());
  m_location->SetNativePath(path);
}

bool COdbWinFileStream::FileExists() { return m_location != nullptr && m_location->FileExists(); }

void COdbWinFileStream::DeleteFile() {
  if (m_location != nullptr) m_location->DeleteFile();
}

void COdbWinFileStream::RawRead(void* buffer, size_t count) {
  if (!m_file.IsOpen()) ThrowOSError(EBADF, "File read failed!");
  size_t done = 0;
  const int rc = m_file.ReadAt(m_mark, buffer, count, &done);
  if (rc != 0) ThrowOSError(rc, "File read failed!");
  // An early end of file would leave stale pool bytes to be parsed as data.
  if (done < count) ThrowOSError(kOdbErrCompat, "File read failed!");
}

void COdbWinFileStream::RawWrite(const void* buffer, size_t count) {
  if (!m_file.IsOpen()) ThrowOSError(EBADF, "File write failed!");
  ThrowIfFailed("File write failed!");
  COdbIOBuffer* w = WriteBuffer();
  // Buffered bytes belong where the buffer began, while the mark may have moved since. Anything
  // else is written at the mark.
  const uint32_t at = w != nullptr && buffer == w->data ? w->file_mark : m_mark;
  size_t done = 0;
  const int rc = m_file.WriteAt(at, buffer, count, &done);
  if (rc != 0) Fail(rc, "File write failed!");
  // A short write without an error code is treated as a full disk.
  if (done < count) Fail(ENOSPC, "File write failed!");
  ReleaseWriteBuffer();
}
