/*
 * Turns host names into IPv4 addresses through a replaceable function pointer; parsing dotted text
 * and reading the local host name do not depend on it. LookUpHostIPv4 turns away empty names, then
 * calls whatever g_look_up holds. By default that is SystemLookUpHostIPv4, which appends
 * getaddrinfo's answers in host order and folds its error codes into LookUpResult.
 * ScopedResolverForTesting exchanges the pointer and puts the old one back, so nested scopes must
 * end in reverse order.
 */
#include "platform/resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace platform {
namespace {

std::atomic<LookUpFunction> g_look_up{SystemLookUpHostIPv4};

LookUpResult FromGaiError(int rc) {
  switch (rc) {
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
    case EAI_FAIL:  // a permanent answer of the name service
      return LookUpResult::kNotFound;
    case EAI_AGAIN:
      return LookUpResult::kTryAgain;
    case EAI_MEMORY:
      return LookUpResult::kOutOfMemory;
    default:
      return LookUpResult::kFailed;
  }
}

}  // namespace

LookUpResult SystemLookUpHostIPv4(const char* name, std::vector<uint32_t>* addresses) {
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address, not one per protocol
  addrinfo* list = nullptr;
  int rc = ::getaddrinfo(name, nullptr, &hints, &list);
  if (rc != 0) return FromGaiError(rc);
  // Results are appended to what the caller already holds, so success is judged by growth, not by
  // a non-empty vector.
  size_t before = addresses->size();
  for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET || ai->ai_addr == nullptr) continue;
    const sockaddr_in* sa = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
    addresses->push_back(ntohl(sa->sin_addr.s_addr));
  }
  ::freeaddrinfo(list);
  return addresses->size() > before ? LookUpResult::kOk : LookUpResult::kNotFound;
}

LookUpResult LookUpHostIPv4(const char* name, std::vector<uint32_t>* addresses) {
  if (name == nullptr || *name == '\0') return LookUpResult::kNotFound;
  return g_look_up.load(std::memory_order_acquire)(name, addresses);
}

ScopedResolverForTesting::ScopedResolverForTesting(LookUpFunction function)
    : m_previous(g_look_up.exchange(function, std::memory_order_acq_rel)) {}

ScopedResolverForTesting::~ScopedResolverForTesting() {
  g_look_up.store(m_previous, std::memory_order_release);
}

bool ParseDottedQuad(const char* text, uint32_t* address) {
  if (text == nullptr) return false;
  uint32_t result = 0;
  const char* p = text;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (*p != '.') return false;
      ++p;
    }
    if (*p < '0' || *p > '9') return false;
    // A leading zero is refused: "010" reads as 8 in other tools.
    if (*p == '0' && p[1] >= '0' && p[1] <= '9') return false;
    uint32_t value = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
      // Three digits cap value at 999, so it cannot wrap around before the range check below.
      if (++digits > 3) return false;
      value = value * 10 + static_cast<uint32_t>(*p - '0');
      ++p;
    }
    if (value > 255) return false;
    result = (result << 8) | value;
  }
  // *address is written only past this check, so refused text leaves it untouched.
  if (*p != '\0') return false;
  *address = result;
  return true;
}

int GetLocalHostName(char* buffer, size_t size) {
  if (::gethostname(buffer, size) != 0) {
    int error = errno;
    // A name that was merely too long counts as success and is returned cut short.
    if (error != ENAMETOOLONG) {
      buffer[0] = '\0';
      return error;
    }
  }
  buffer[size - 1] = '\0';  // gethostname need not terminate a truncated name
  return 0;
}

}  // namespace platform
