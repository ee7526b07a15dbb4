// CCommandPage answers a browser request for the command host (a host that
// contains CommandHost): the proxy's own pages. None is served yet: Dispatch
// writes nothing, so the connection closes without a reply.
//
// Ownership: the stream stays the caller's. Threads: one responder, under
// the store lock.
#ifndef VT_ENGINE_COMMANDS_COMMAND_PAGE_H_
#define VT_ENGINE_COMMANDS_COMMAND_PAGE_H_

#include <cstdint>

class CBufferedStream;

class CCommandPage {
 public:
  CCommandPage(const char* host, uint16_t port, const char* path, CBufferedStream* stream);
  // Writes the page for the path to the stream; answers 0 or the stream's
  // error.
  int Dispatch();

 private:
  const char* m_host;
  uint16_t m_port;
  const char* m_path;
  CBufferedStream* m_stream;
};

#endif  // VT_ENGINE_COMMANDS_COMMAND_PAGE_H_
