// The registry is a plain list behind a recursive mutex of its own rather
// than a CLock, so that any thread, framework thread or not, may register
// and ask, before the thread system starts as well as after it stopped. Both
// are constant-initialised, so users made by other static initialisers find
// the registry ready; the list's destructor at exit unlinks whoever is left.
#include "foundation/memory_user.h"

#include <mutex>

namespace {

constinit std::recursive_mutex gMemoryUsersLock;
constinit CLinkList gMemoryUsers;

}  // namespace

void CMemoryUser::Register() {
  std::lock_guard<std::recursive_mutex> hold(gMemoryUsersLock);
  gMemoryUsers.AddHead(this);
}

CMemoryUser::~CMemoryUser() { Unregister(); }

void CMemoryUser::Unregister() {
  std::lock_guard<std::recursive_mutex> hold(gMemoryUsersLock);
  gMemoryUsers.Remove(this);
}

uint32_t ReleaseMemory() {
  uint64_t total = 0;
  std::lock_guard<std::recursive_mutex> hold(gMemoryUsersLock);
  gMemoryUsers.FindFirstIf([&total](CLinkNode* node) {
    total += static_cast<CMemoryUser*>(node)->FreeMemory();
    return false;
  });
  return total > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(total);
}

int32_t MemoryUserCount() { return gMemoryUsers.Count(); }
