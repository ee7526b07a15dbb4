// CCommandPage answers one request whose host contains the command host
// (engine/command_host.h): it writes a complete HTTP/1.0 reply into the
// browser's stream. The host exactly CommandHost selects a command by the
// path's first word (listings of the cache, the reference lists, the
// Ravelquist candidates, the preferences, a record, its stored response, a
// raw network dump, test error pages; anything else gives the index). A host
// ending in ".cache.", ".disclaimer." or "." CommandHost shows a stored page:
// framed under a notice, the notice alone, or the page itself.
//
// Only the user who runs the program may read these pages (the history and
// every stored page): Dispatch answers any other peer with a 403 before
// anything else is written. Every outside text that a page writes into HTML
// is escaped, and a stored page that sendpage sends under the bare command
// host is sandboxed, so nothing that passed through the cache can script
// the command host's origin.
//
// The page is also the visitor of the record walks: Visit writes one entry
// of a listing.
//
// Ownership: the output stream is the caller's. One page per request, on the
// responder's thread, under the store lock.
#ifndef VT_ENGINE_COMMANDS_COMMAND_PAGE_H_
#define VT_ENGINE_COMMANDS_COMMAND_PAGE_H_

#include <cstdint>

#include "engine/cache/content_cache.h"
#include "foundation/stream_string.h"

class CBufferedStream;
class CURContent;

// The reply to a peer that is not the program's own user.
inline constexpr char kCommandForbiddenReply[] =
    "HTTP/1.0 403 Forbidden\r\n\r\n"
    "<HTML><BODY>The Vorn Tallick command pages answer only the user who runs Vorn "
    "Tallick.</BODY></HTML>";

class CCommandPage : public CPageRecordVisitor {
 public:
  // Entries of a listing page.
  static constexpr int32_t kPageEntries = 15;

  // `path` is the request's path (a leading "/" is dropped), query included.
  CCommandPage(const char* host, uint16_t port, const char* path, CBufferedStream* output);
  ~CCommandPage() override;
  CCommandPage(const CCommandPage&) = delete;
  CCommandPage& operator=(const CCommandPage&) = delete;

  // The responders' entry for a request whose host contains CommandHost.
  // First checks that the peer of the output stream is a loopback address
  // whose socket belongs to this program's user; any other peer (and a
  // stream that is no connection) gets kCommandForbiddenReply and nothing
  // else. Then selects and writes the page. The caller flushes and closes
  // the connection afterwards. Answers the stream's error (0 when all went
  // out).
  // REQUIRES: the store lock is held.
  int Dispatch();

  // The page without the peer check, for tests that write into memory.
  void WritePageForTesting() { WritePage(); }

  // The value of the first "key=" anywhere in the query (case counting), up
  // to the next "," outside single quotes; the quotes are dropped. Empty
  // when the key is not there. The text lives until the next call.
  const char* GetQueryValue(const char* key);

  // --- CPageRecordVisitor: one entry of a listing ---
  void Visit(CURContent& record, int32_t index) override;
  int Skip(CURContent& record) override;

 private:
  void WritePage();
  void WriteHead();
  void WriteIndexPage();
  void WriteCacheList();
  void WriteReferenceLists();
  void WriteRavelquistPage();
  void WritePreferencesPage();
  void WriteRecordPage();
  // "dump" (`as_text`) or "sendpage" of `url_text`; `sandbox`: the stored
  // head gains the sandbox policy line.
  void WriteStoredResponse(const char* url_text, bool as_text, bool sandbox);
  void WriteNotCachedPage(const char* canonical);
  void WriteNetworkDump();
  void WriteTestError();
  void WriteFramedPage();
  void WriteNoticePage();
  // "host:port path" of the host forms.
  CStreamString HostFormURL() const;

  int32_t m_dump = 0;
  int32_t m_htmlOnly = 0;
  CBufferedStream* m_output;
  CStreamString m_path;
  CStreamString m_host;
  int32_t m_port;
  CStreamString m_query;
  CStreamString m_value;
};

#endif  // VT_ENGINE_COMMANDS_COMMAND_PAGE_H_
