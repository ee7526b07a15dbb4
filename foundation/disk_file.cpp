/*
 * Wraps one platform file and turns its results into the foundation's error numbers. Open must
 * succeed before reads, writes and seeks can work, and a successful Open also holds an exclusive
 * lock until the file is closed. Byte counts decide between the end of data, a short write and a
 * plain failure.
 */
#include "foundation/disk_file.h"

#include "foundation/error_codes.h"

CDiskFile::CDiskFile() = default;

CDiskFile::~CDiskFile() = default;  // the PlatFile closes an open file

int CDiskFile::Open(std::string_view name, unsigned access) {
  // Opening again gives up the earlier file and its lock first, even if the new open then fails.
  if (m_file.IsOpen()) m_file.Close();
  unsigned plat_access = 0;
  if (access & kAccessRead) plat_access |= platform::PlatFile::kRead;
  if (access & kAccessWrite) plat_access |= platform::PlatFile::kWrite;
  if (m_file.Open(platform::ToNativePath(name), plat_access,
                 platform::PlatFile::Disposition::kOpenExisting) != 0) {
    return kErrFile;
  }
  if (m_file.Lock(platform::PlatFile::LockKind::kExclusive, false) != 0) {
    // A file that cannot be locked is closed again, so a failed Open does not leave the object
    // open.
    m_file.Close();
    return kErrFile;
  }
  return kOk;
}

int CDiskFile::Close() {
  if (!m_file.IsOpen()) return kErrFileNotOpen;
  return m_file.Close() == 0 ? kOk : kErrFile;
}

int CDiskFile::Read(void* buffer, uint32_t* count) {
  size_t done = 0;
  int rc = m_file.Read(buffer, *count, &done);
  *count = static_cast<uint32_t>(done);
  if (rc != 0) return kErrFile;
  return done == 0 ? kErrEndOfData : kOk;
}

int CDiskFile::Write(const void* buffer, uint32_t count) {
  size_t done = 0;
  int rc = m_file.Write(buffer, count, &done);
  // A complete write is tested first, so writing 0 bytes gives 0, while 3 of 8 bytes falls through
  // to 1011.
  if (done == count) return kOk;
  if (rc != 0 && done == 0) return kErrFile;
  return kErrShortWrite;
}

int CDiskFile::Seek(uint32_t position) {
  int64_t at = -1;
  if (m_file.Seek(position, &at) != 0 || at != static_cast<int64_t>(position)) {
    return kErrEndOfData;
  }
  return kOk;
}

int CDiskFile::GetSize(uint32_t* size) {
  int64_t n = 0;
  if (m_file.GetSize(&n) != 0 || n < 0 || n > static_cast<int64_t>(UINT32_MAX)) return kErrFile;
  *size = static_cast<uint32_t>(n);
  return kOk;
}

int CDiskFile::Truncate(uint32_t position) {
  if (Seek(position) != kOk || m_file.Truncate(position) != 0) return kTruncateFailed;
  return kOk;
}

int CDiskFile::GetPosition(uint32_t* position) {
  *position = 0;
  return kOk;
}
