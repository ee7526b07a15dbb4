#include "engine/commands/command_page.h"

CCommandPage::CCommandPage(const char* host, uint16_t port, const char* path,
                           CBufferedStream* stream)
    : m_host(host), m_port(port), m_path(path), m_stream(stream) {}

int CCommandPage::Dispatch() {
  (void)m_host;
  (void)m_port;
  (void)m_path;
  (void)m_stream;
  return 0;
}
