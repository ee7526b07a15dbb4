// CURLDownloader fetches one URL with a plain HTTP/1.0 GET on a thread of
// its own and writes everything the server sends (status line, header lines
// and body) into the caller's stream. The News page uses it to fetch the
// news document through the program's own listener.
//
// Progress goes to the caller's status callback, called on the downloader
// thread, in this order:
//   (kStatusConnecting, 0)   the host is resolved; connecting
//   (kStatusConnected, 0)    connected; the request is sent, the answer read
//   then exactly one final status, as the thread's last act:
//   (kStatusDone, bytes)     the peer ended the stream: the whole response
//                            is in the output stream
//   (kStatusFailed, 3)       no connection object could be made
//   (kStatusFailed, 1)       any other failure: look-up, connect, send, a
//                            reset or time-out before the end of the stream,
//                            more than kMaxDownloadSize bytes, an interrupt
// Only the end of the stream counts as done, so a cut-off response is never
// mistaken for a whole one. Judging the response's status is the reader's.
//
// With a proxy ("host:port") the request names the whole URL, "GET
// http://host[:port]/path"; without one it names the path and goes to the
// URL's host on port 80 (the URL's own port is not used).
//
// Ownership: the framework destroys the thread once it has ended; the output
// stream stays the caller's and is written only by the downloader until the
// final status has been called (and WaitForDownloadEnd has returned). The
// downloader never takes the store lock. StartDownload and
// WaitForDownloadEnd may be called from any thread; one download at a time
// is the caller's business (the News page disables its button).
#ifndef VT_APP_NEWS_URL_DOWNLOADER_H_
#define VT_APP_NEWS_URL_DOWNLOADER_H_

#include <atomic>
#include <cstdint>
#include <functional>

#include "engine/http/parsed_url.h"
#include "foundation/port_thread.h"

class CBufferedStream;
class CTcpStream;

// X(name, code): the status codes. kStatusConnecting reuses the framework's
// M_TCPCONNECT code.
#define VT_DOWNLOAD_STATUSES(X) \
  X(kStatusConnecting, 0x8006)  \
  X(kStatusConnected, 1)        \
  X(kStatusFailed, 2)           \
  X(kStatusDone, 3)

enum DownloadStatus : uint16_t {
#define VT_DOWNLOAD_STATUS_ENUM(name, code) name = code,
  VT_DOWNLOAD_STATUSES(VT_DOWNLOAD_STATUS_ENUM)
#undef VT_DOWNLOAD_STATUS_ENUM
};

// "kStatusDone" for a code of the table, else null.
const char* DownloadStatusName(uint16_t code);

class CURLDownloader : public CPortThread {
 public:
  static constexpr uint32_t kStackSize = 49152;
  static constexpr uint32_t kSendBufferSize = 16384;
  static constexpr uint32_t kReceiveBufferSize = 8192;
  static constexpr uint32_t kMaxDownloadSize = 1 << 20;
  static constexpr uint16_t kDirectPort = 80;
  // Parameters of kStatusFailed.
  static constexpr uint32_t kFailureOther = 1;
  static constexpr uint32_t kFailureNoConnection = 3;

  // Called on the downloader thread; it must be safe there and must not
  // block for long.
  using StatusCallback = std::function<void(uint16_t code, uint32_t param)>;

  // Starts a download of `url` into `output` and answers 0 without waiting;
  // -1 without a URL, a stream or a callback; -2 when the thread cannot be
  // made or started. An empty `proxy` (or null) fetches directly.
  static int StartDownload(const char* url, CBufferedStream* output, const char* proxy,
                           StatusCallback callback);
  // Interrupts the downloader last started and waits, 10 ms at a time, until
  // it has finished. Nothing when none was started.
  static void WaitForDownloadEnd();

  ~CURLDownloader() override;

 protected:
  void Run(void* argument) override;

 private:
  CURLDownloader(CBufferedStream* output, const char* url, const char* proxy,
                 StatusCallback callback);

  // Resolve, connect, request and read: true when the stream ended after a
  // whole response. May throw the framework's exceptions.
  bool Fetch(CTcpStream& stream);
  int WriteRequest(CTcpStream& stream);

  static std::atomic<uint32_t> s_lastStarted;

  CBufferedStream* const m_output;  // not owned
  uint32_t m_bytesReceived = 0;
  CParsedURL m_url;
  CParsedURL m_proxy;
  bool m_useProxy = false;
  const StatusCallback m_callback;
};

#endif  // VT_APP_NEWS_URL_DOWNLOADER_H_
