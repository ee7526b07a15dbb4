/*
 * Loads the three persisted counters when the object is built and stores them again on Write; the
 * other counters never reach the disk. Loading is all or nothing: the numbers go into locals and
 * are taken over only when all three parse. On the way out, only a temporary file that was fully
 * written, synced and closed may replace the old one.
 */
#include "engine/stats/statistics.h"

#include <cstdio>
#include <utility>

#include "foundation/error_codes.h"
#include "foundation/network.h"
#include "platform/file.h"

std::atomic<CStatistics*> gStatistics{nullptr};

namespace {

// Serials start at 1; relaxed order is enough because only uniqueness matters.
uint64_t NextSerial() {
  static std::atomic<uint64_t> s_serials{0};
  return s_serials.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Reads one decimal number as "%d" does: white space, a sign, digits.
bool ReadNumber(const char*& p, const char* end, uint32_t* out) {
  while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) ++p;
  bool negative = false;
  if (p < end && (*p == '-' || *p == '+')) negative = *p++ == '-';
  if (p == end || *p < '0' || *p > '9') return false;
  // Unsigned, so too many digits wrap instead of overflowing. -6 is kept as 4294967290, which
  // Write prints as -6 again.
  uint32_t value = 0;
  while (p < end && *p >= '0' && *p <= '9') value = value * 10 + static_cast<uint32_t>(*p++ - '0');
  *out = negative ? 0u - value : value;
  return true;
}

}  // namespace

std::string CStatistics::FilePath(const std::string& folder) {
  return platform::ToNativePath(folder + "\\" + kFileName);
}

CStatistics::CStatistics(std::string folder)
    : m_folder(std::move(folder)), m_serial(NextSerial()) {
  platform::PlatFile file;
  if (file.Open(FilePath(m_folder), platform::PlatFile::kRead,
                platform::PlatFile::Disposition::kOpenExisting) != 0) {
    return;
  }
  char text[128];
  size_t length = 0;
  if (file.Read(text, sizeof(text), &length) != 0) return;
  const char* p = text;
  const char* end = text + length;
  uint32_t verified = 0, from_network = 0, from_cache = 0;
  if (ReadNumber(p, end, &verified) && ReadNumber(p, end, &from_network) && ReadNumber(p, end, &from_cache)) {
    m_verified = verified;
    m_fromNetwork = from_network;
    m_fromCache = from_cache;
  }
}

int CStatistics::Write() const {
  // Three numbers of at most 11 characters and two spaces make 35, so the text is never cut and
  // `length` is its true size.
  char text[64];
  const int length = std::snprintf(text, sizeof(text), "%d %d %d",
                                   static_cast<int>(m_verified.load(std::memory_order_relaxed)),
                                   static_cast<int>(m_fromNetwork.load(std::memory_order_relaxed)),
                                   static_cast<int>(m_fromCache.load(std::memory_order_relaxed)));
  const std::string path = FilePath(m_folder);
  const std::string temp = platform::ToNativePath(m_folder + "\\" + kTempFileName);

  platform::PlatFile file;
  if (file.Open(temp, platform::PlatFile::kWrite, platform::PlatFile::Disposition::kCreateAlways) != 0) {
    return kErrFile;
  }
  size_t written = 0;
  bool ok = file.Write(text, static_cast<size_t>(length), &written) == 0 &&
            written == static_cast<size_t>(length) && file.Sync() == 0;
  // Close stands on the left so that it runs even after a failed write; the temporary file is
  // closed before it is renamed or deleted.
  ok = file.Close() == 0 && ok;
  ok = ok && platform::RenameReplace(temp, path) == 0;
  if (!ok) {
    platform::DeletePath(temp);
    return kErrFile;
  }
  // The new file is already in place, so the outcome of this call does not change the result.
  platform::SyncFolder(platform::ToNativePath(m_folder));  // the rename itself, on to the disk
  return kOk;
}

uint32_t CStatistics::GetBytesReceived() { return gBytesReceived.load(std::memory_order_relaxed); }

void CStatistics::ResetHitCounters() {
  m_verified = 0;
  m_fromCache = 0;
  m_fromNetwork = 0;
}
