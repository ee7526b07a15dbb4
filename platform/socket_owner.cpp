/*
 * Finds a peer's user id by writing both ends of the connection the way the kernel prints them and
 * comparing that text with each row of its socket tables. GetPeerOwner calls through an atomic
 * function pointer, normally to DefaultPeerOwner, which asks the socket for its two addresses,
 * reads the tables and hands each to FindSocketOwner. The ends are swapped on that call: the
 * peer's address is the local end of the peer's own row.
 */
#include "platform/socket_owner.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace platform {
namespace {

// Reads a whole (small, virtual) file; false when it cannot be opened.
bool ReadWholeFile(const char* path, std::string* text) {
  std::FILE* file = std::fopen(path, "re");
  if (file == nullptr) return false;
  char buffer[8192];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text->append(buffer, n);
  std::fclose(file);
  return true;
}

// The table's spelling of an IPv4 end: the address as the kernel keeps it in
// memory (network order) printed as one hex word, then the port in hex.
std::string EndText(uint32_t address, uint16_t port, bool mapped) {
  char text[64];
  const uint32_t word = htonl(address);
  if (mapped) {
    // ::ffff:a.b.c.d, printed as four host-order words.
    std::snprintf(text, sizeof text, "0000000000000000%08X%08X:%04X",
                  static_cast<unsigned>(htonl(0x0000FFFFu)), static_cast<unsigned>(word), port);
  } else {
    std::snprintf(text, sizeof text, "%08X:%04X", static_cast<unsigned>(word), port);
  }
  return text;
}

// Folds only a to f, the letters a hex number can hold.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'f') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'f') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

// The n-th blank-separated field of a line.
std::string_view Field(std::string_view line, int n) {
  // Fields count from 0 and a run of blanks separates only once: in "  1: A B" field 1 is "A".
  // Past the last field the result is an empty view.
  size_t at = 0;
  for (int i = 0;; ++i) {
    while (at < line.size() && line[at] == ' ') ++at;
    size_t end = at;
    while (end < line.size() && line[end] != ' ') ++end;
    if (i == n || at >= line.size()) return line.substr(at, end - at);
    at = end;
  }
}

int DefaultPeerOwner(SocketFd fd, uint32_t* peer_address, uint32_t* uid) {
  sockaddr_storage peer{}, local{};
  socklen_t peer_size = sizeof peer, local_size = sizeof local;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0) return errno;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0) return errno;
  // The family is the socket's own, so an IPv6 socket is turned away even when its peer has an
  // IPv4-mapped address.
  if (peer.ss_family != AF_INET || local.ss_family != AF_INET) return EAFNOSUPPORT;
  const auto& p = reinterpret_cast<const sockaddr_in&>(peer);
  const auto& l = reinterpret_cast<const sockaddr_in&>(local);
  *peer_address = ntohl(p.sin_addr.s_addr);
  // The peer may hold an IPv6 socket for its IPv4 connection, and such a socket is listed only in
  // tcp6. A table that cannot be opened is skipped.
  for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::string table;
    if (!ReadWholeFile(path, &table)) continue;
    if (FindSocketOwner(table, *peer_address, ntohs(p.sin_port), ntohl(l.sin_addr.s_addr),
                        ntohs(l.sin_port), uid)) {
      return 0;
    }
  }
  return ENOENT;
}

std::atomic<PeerOwnerFunction> gPeerOwner{&DefaultPeerOwner};

}  // namespace

int GetPeerOwner(SocketFd fd, uint32_t* peer_address, uint32_t* uid) {
  return gPeerOwner.load(std::memory_order_acquire)(fd, peer_address, uid);
}

bool FindSocketOwner(std::string_view table, uint32_t local_address, uint16_t local_port,
                     uint32_t remote_address, uint16_t remote_port, uint32_t* uid) {
  // Both spellings are tried on any table. They cannot be confused, as one has 13 characters and
  // the other 37.
  for (bool mapped : {false, true}) {
    const std::string local = EndText(local_address, local_port, mapped);
    const std::string remote = EndText(remote_address, remote_port, mapped);
    size_t at = 0;
    while (at < table.size()) {
      size_t end = table.find('\n', at);
      if (end == std::string_view::npos) end = table.size();
      const std::string_view line = table.substr(at, end - at);
      // Moved on before the checks, so that each continue below goes to the next line.
      at = end + 1;
      // sl local_address rem_address st tx:rx tr:when retrnsmt uid ...
      if (!EqualsIgnoringCase(Field(line, 1), local) ||
          !EqualsIgnoringCase(Field(line, 2), remote)) {
        continue;
      }
      // strtoul needs a terminated string, which a view into the table is not. A row whose field
      // is missing or not wholly a number, such as "12x", is passed over and the search goes on.
      const std::string owner(Field(line, 7));
      if (owner.empty()) continue;
      char* stop = nullptr;
      const unsigned long value = std::strtoul(owner.c_str(), &stop, 10);
      if (stop == nullptr || *stop != '\0') continue;
      *uid = static_cast<uint32_t>(value);
      return true;
    }
  }
  return false;
}

// Keeps the function it replaces, so nested overrides must end in reverse order to restore the
// right one.
ScopedPeerOwnerForTesting::ScopedPeerOwnerForTesting(PeerOwnerFunction function)
    : m_previous(gPeerOwner.exchange(function, std::memory_order_acq_rel)) {}

ScopedPeerOwnerForTesting::~ScopedPeerOwnerForTesting() {
  gPeerOwner.store(m_previous, std::memory_order_release);
}

}  // namespace platform
