/*
 * Asks statvfs for the free bytes of a path's file system unless a test has filled a shared slot
 * with its own function; an override restores the slot's former content when it ends, so nested
 * ones must end in reverse order.
 */
#include "platform/disk_space.h"

#include <sys/statvfs.h>

#include <utility>

namespace platform {

namespace {

std::function<int64_t(const char*)>& Override() {
  static std::function<int64_t(const char*)> answer;
  return answer;
}

}  // namespace

int64_t AvailableDiskBytes(const char* path) {
  if (Override()) return Override()(path);
  struct statvfs info {};
  if (statvfs(path, &info) != 0) return -1;
  return static_cast<int64_t>(info.f_bavail) * static_cast<int64_t>(info.f_frsize);
}

ScopedDiskSpaceForTesting::ScopedDiskSpaceForTesting(std::function<int64_t(const char*)> answer)
    : m_previous(std::exchange(Override(), std::move(answer))) {}

ScopedDiskSpaceForTesting::~ScopedDiskSpaceForTesting() {
  Override() = std::move(m_previous);
}

}  // namespace platform
