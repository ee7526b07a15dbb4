// CCommandPageSink receives a stored response that a command page sends
// from the cache (SendFromCache) and writes it into the page's output, in
// one of three forms:
//   - kAsText: the page's own 200 head and "<plaintext>", then the stored
//     head and body, so that the browser shows everything as text; stored
//     Set-Cookie values are shown as "(hidden)";
//   - kSandboxed: the stored head with "Content-Security-Policy: sandbox"
//     right after its status line, then the body unchanged, so that the
//     stored page runs in an opaque origin without scripts and cannot read
//     the command pages;
//   - kUnchanged: the stored head and body as they are.
// It takes no links or images.
//
// Ownership: the output stream is the caller's. One thread.
#ifndef VT_ENGINE_COMMANDS_COMMAND_PAGE_SINK_H_
#define VT_ENGINE_COMMANDS_COMMAND_PAGE_SINK_H_

#include "engine/cache/page_consumer.h"

class CBufferedStream;

inline constexpr char kSandboxPolicyLine[] = "Content-Security-Policy: sandbox\r\n";
inline constexpr char kHiddenCookieValue[] = "(hidden)";

class CCommandPageSink final : public CPageConsumer {
 public:
  enum class Form { kAsText, kSandboxed, kUnchanged };

  CCommandPageSink(CBufferedStream* output, Form form) : m_output(output), m_form(form) {}

  void OnInlineImage(CParsedURL* url) override;
  void OnLink(CParsedURL* url) override;
  int WriteHeader(CHTTPResponse* response) override;
  int WriteBody(CBuffer* chain, int flush) override;
  CCharStream* GetOutputStream() override;

  // True once a head was written.
  bool WroteHead() const { return m_wroteHead; }

 private:
  CBufferedStream* m_output;
  Form m_form;
  bool m_wroteHead = false;
};

#endif  // VT_ENGINE_COMMANDS_COMMAND_PAGE_SINK_H_
