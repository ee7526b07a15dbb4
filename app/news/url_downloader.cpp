#include "app/news/url_downloader.h"

#include <memory>
#include <new>
#include <utility>

#include "foundation/buffer.h"
#include "foundation/buffered_stream.h"
#include "foundation/error_codes.h"
#include "foundation/network.h"
#include "foundation/quillfarrow_exception.h"
#include "foundation/stream_printf.h"
#include "foundation/tcp_stream.h"
#include "foundation/thread_system.h"
#include "platform/thread.h"

std::atomic<uint32_t> CURLDownloader::s_lastStarted{0};

const char* DownloadStatusName(uint16_t code) {
  switch (code) {
#define VT_DOWNLOAD_STATUS_NAME(name, value) \
  case value:                                \
    return #name;
    VT_DOWNLOAD_STATUSES(VT_DOWNLOAD_STATUS_NAME)
#undef VT_DOWNLOAD_STATUS_NAME
  }
  return nullptr;
}

CURLDownloader::CURLDownloader(CBufferedStream* output, const char* url, const char* proxy,
                               StatusCallback callback)
    : CPortThread("URLDownloader", kStackSize, 0, nullptr, nullptr),
      m_output(output),
      m_url(url),
      m_callback(std::move(callback)) {
  if (proxy != nullptr && proxy[0] != '\0') {
    m_useProxy = true;
    m_proxy.Parse(proxy);
  }
}

CURLDownloader::~CURLDownloader() = default;

int CURLDownloader::StartDownload(const char* url, CBufferedStream* output, const char* proxy,
                                  StatusCallback callback) {
  if (url == nullptr || url[0] == '\0' || output == nullptr || !callback) return -1;
  CURLDownloader* downloader = nullptr;
  try {
    downloader = new CURLDownloader(output, url, proxy, std::move(callback));
  } catch (const std::bad_alloc&) {
    return -2;
  } catch (const CQuillfarrowException&) {
    return -2;  // interrupted while waiting for a free thread slot
  }
  // Published before the start, so that a wait right after this call finds
  // this download and not the one before.
  s_lastStarted.store(downloader->GetId(), std::memory_order_release);
  try {
    downloader->Start();
  } catch (const CQuillfarrowException&) {
    s_lastStarted.store(0, std::memory_order_release);
    delete downloader;  // never started: still ours
    return -2;
  }
  return 0;
}

void CURLDownloader::WaitForDownloadEnd() {
  const uint32_t id = s_lastStarted.load(std::memory_order_acquire);
  if (id == 0) return;
  InterruptThreadById(id);
  while (GetThreadStateById(id) != kStateFinished) {
    CThread* self = CurrentThread();
    try {
      if (self != nullptr) {
        self->Sleep(10);
        continue;
      }
    } catch (const CInterruptThread&) {
      // An interrupt of the caller ends only this sleep: the caller must not
      // go on while the downloader may still write into its stream.
    }
    platform::SleepMilliseconds(10);
  }
}

// Run's states: make the connection object; Fetch (resolve, connecting,
// connect, connected, request, read to the end of the stream); graceful close
// after a whole response; give the object back; the one final status last.
void CURLDownloader::Run(void*) {
  m_bytesReceived = 0;
  std::unique_ptr<CTcpStream> stream;
  try {
    if (gNetwork != nullptr) {
      stream.reset(gNetwork->CreateStream(kSendBufferSize, kReceiveBufferSize, platform::kNoSocket));
    }
  } catch (const CQuillfarrowException&) {
  } catch (const std::bad_alloc&) {
  }
  if (!stream) {
    m_callback(kStatusFailed, kFailureNoConnection);
    return;
  }

  bool done = false;
  try {
    done = Fetch(*stream);
  } catch (const CQuillfarrowException&) {
    // Interrupted (WaitForDownloadEnd, the program's end) or the framework's.
  } catch (const std::bad_alloc&) {
  }
  // The peer has ended the stream, so the close does not wait long; when it
  // is interrupted all the same, the response is still whole.
  try {
    if (done && stream->State() == CTcpSocket::kConnected) stream->Shutdown();
  } catch (const CQuillfarrowException&) {
  }
  stream.reset();
  if (done) {
    m_callback(kStatusDone, m_bytesReceived);
  } else {
    m_callback(kStatusFailed, kFailureOther);
  }
}

bool CURLDownloader::Fetch(CTcpStream& stream) {
  const char* host = m_useProxy ? m_proxy.GetHost() : m_url.GetHost();
  const uint16_t port = m_useProxy ? m_proxy.GetPort() : kDirectPort;
  uint32_t address = 0;
  if (host[0] == '\0' || gNetwork->Resolve(host, &address, 1) != 0 || address == 0) return false;
  m_callback(kStatusConnecting, 0);
  stream.SetAddress(address, port);
  if (stream.Connect() != 0) return false;
  m_callback(kStatusConnected, 0);
  if (WriteRequest(stream) != 0) return false;

  for (;;) {
    CBuffer* chain = nullptr;
    const int rc = stream.GetChain(&chain);
    if (rc == kErrPeerClosed) break;  // the end of the stream: whole
    if (rc != 0) return false;
    const uint64_t length = ChainLength(chain);
    if (m_bytesReceived + length > kMaxDownloadSize) {
      ReleaseChain(chain);
      return false;
    }
    const int written = m_output->PutChain(chain);
    ReleaseChain(chain);
    if (written != 0) return false;
    m_bytesReceived += static_cast<uint32_t>(length);
  }
  return m_output->Flush() == 0;
}

int CURLDownloader::WriteRequest(CTcpStream& stream) {
  // The URL is written as arguments, never as the format.
  if (m_useProxy) {
    StreamPrintf(&stream, "GET http://%s", m_url.GetHost());
    if (m_url.GetPort() != CParsedURL::kHTTPPort) StreamPrintf(&stream, ":%d", m_url.GetPort());
    StreamPrintf(&stream, "%s", m_url.GetPath());
  } else {
    StreamPrintf(&stream, "GET %s", m_url.GetPath());
  }
  StreamPrintf(&stream, "%s", " HTTP/1.0\r\nAccept: */*\r\n\r\n");
  return stream.Flush();
}
