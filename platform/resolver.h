// IPv4 name look-up and the local host name.
//
// LookUpHostIPv4 asks the system resolver (getaddrinfo, AF_INET), which is
// safe on several threads at once. It may block for seconds: callers that
// hold a lock other threads need release it first. Tests replace the look-up
// function (ScopedResolverForTesting) so that nothing depends on DNS.
//
// ParseDottedQuad accepts only the exact form "a.b.c.d", four decimal
// numbers of 0 to 255 and nothing around them.
#ifndef VT_PLATFORM_RESOLVER_H_
#define VT_PLATFORM_RESOLVER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

enum class LookUpResult {
  kOk,           // at least one address
  kNotFound,     // the name does not exist or has no IPv4 address
  kTryAgain,     // the name service did not answer now
  kOutOfMemory,
  kFailed,       // any other failure of the look-up
};

// Appends the name's IPv4 addresses, host order, in the resolver's order.
using LookUpFunction = LookUpResult (*)(const char* name, std::vector<uint32_t>* addresses);

// The real look-up through getaddrinfo.
LookUpResult SystemLookUpHostIPv4(const char* name, std::vector<uint32_t>* addresses);

// Looks the name up through the active look-up function. An empty or null
// name is kNotFound without a look-up.
LookUpResult LookUpHostIPv4(const char* name, std::vector<uint32_t>* addresses);

// Replaces the look-up function for its lifetime (one at a time).
class ScopedResolverForTesting {
 public:
  explicit ScopedResolverForTesting(LookUpFunction function);
  ~ScopedResolverForTesting();
  ScopedResolverForTesting(const ScopedResolverForTesting&) = delete;
  ScopedResolverForTesting& operator=(const ScopedResolverForTesting&) = delete;

 private:
  LookUpFunction m_previous;
};

// True, with *address in host order (first number in the top byte), when
// `text` is exactly four dot-separated decimal numbers of 0 to 255.
bool ParseDottedQuad(const char* text, uint32_t* address);

// The local host name, truncated to size - 1 bytes and always terminated.
// Returns 0 or an errno value. REQUIRES: size >= 1.
int GetLocalHostName(char* buffer, size_t size);

}  // namespace platform

#endif  // VT_PLATFORM_RESOLVER_H_
