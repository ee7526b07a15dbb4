#include "engine/http/http_request.h"

#include "engine/http/decimal_value.h"
#include "engine/engine_errors.h"
#include "engine/http/http_header_reader.h"
#include "engine/http/http_header_table.h"
#include "foundation/case_text.h"
#include "foundation/http_date.h"

CStreamString gAcceptHeader;

CHTTPRequest::CHTTPRequest(CBufferedStream* stream, uint16_t local_port)
    : m_stream(stream), m_localPort(local_port) {}

CHTTPRequest::~CHTTPRequest() = default;

int CHTTPRequest::ParseRequestLine(CCharStream* stream) {
  ReadHeaderToken(&m_methodText, stream);
  stream->GetChar();  // the blank
  ReadHeaderToken(&m_urlText, stream);
  int c = stream->GetChar();
  if (c == '\n' || c == '\r') {
    if (c == '\r') stream->GetChar();
    m_version = kVersionSimple;
    return 0;
  }
  ReadHeaderToken(&m_versionText, stream);
  c = stream->GetChar();
  if (c < 0) return kErrPeerClosed;
  if (c == '\r') stream->GetChar();
  // Anything else ends the line too: a fourth word begins the first header.

  if (StrCaseCmp(m_methodText.c_str(), "GET") == 0) {
    m_method = kMethodGet;
  } else if (StrCaseCmp(m_methodText.c_str(), "HEAD") == 0) {
    m_method = kMethodHead;
  } else if (StrCaseCmp(m_methodText.c_str(), "POST") == 0) {
    m_method = kMethodPost;
  } else {
    m_method = kMethodOther;
  }
  if (StrCaseCmp(m_versionText.c_str(), "HTTP/1.0") == 0) {
    m_version = kVersion10;
  } else if (StrCaseCmp(m_versionText.c_str(), "HTTP/1.1") == 0) {
    m_version = kVersion11;
  } else {
    m_version = kVersionOther;
  }
  return 0;
}

bool CHTTPRequest::ExtractFields() {
  bool conflict = false;
  CHTTPHeaderLine* line = m_headers.First();
  while (line != nullptr) {
    CHTTPHeaderLine* next = line->NextLine();
    const char* value = line->Value();
    switch (line->GetCode()) {
      case kHeaderAccept:
        if (m_fromBrowser && gAcceptHeader.IsEmpty()) gAcceptHeader = value;
        break;
      case kHeaderAuthorization:
      case kHeaderWWWAuthenticate:
        m_authorization = 1;
        break;
      case kHeaderContentLength: {
        // Two different lengths leave the body's end unknown: a request
        // smuggled behind the body could pass for the body, or the reverse.
        const int32_t length = DecimalValue(value);
        if (m_hasContentLength && length != m_contentLength) conflict = true;
        m_contentLength = length;
        m_hasContentLength = true;
        break;
      }
      case kHeaderCookie:
        m_cookie = value;
        break;
      case kHeaderUserAgent:
        m_userAgent = value;
        break;
      case kHeaderHost:
        m_hasHost = 1;
        break;
      case kHeaderIfModifiedSince: {
        CStreamString date(value);
        const int32_t semicolon = date.Find(';');
        if (semicolon >= 0) date.SetLength(semicolon);
        m_ifModifiedSince = ParseHTTPDate(date.c_str());
        delete line;  // never passed on: the engine sends its own condition
        break;
      }
      case kHeaderPragma:
        if (StrCaseCmp(value, "no-cache") == 0) m_noCache = 1;
        break;
      case kHeaderProxyConnection:
        if (StrCaseCmp(value, "Keep-Alive") == 0) m_keepAlive = 1;
        break;
      default:
        break;
    }
    line = next;
  }
  return !conflict;
}

void CHTTPRequest::TakeBodyStart() {
  if (m_hasContentLength) {
    if (m_contentLength > 0) m_bodyStart.Reset(m_stream->TakeUnread(static_cast<uint32_t>(m_contentLength)));
  } else if (m_method != kMethodGet && m_method != kMethodHead) {
    // Without a length the body runs to the end of the connection: keep all
    // that came, and with it the segments that held the head.
    m_bodyStart.Reset(m_stream->TakeUnread());
    m_headChain.Reset(m_stream->DetachReadChain());
  }
  // Otherwise the segments that held the head stay in the stream: they may
  // hold the start of the next request too.
}

int CHTTPRequest::Parse() {
  CHeadLimitStream head(m_stream);
  const int error = ParseRequestLine(&head);
  if (head.Exceeded()) return kErrHeadTooLarge;
  if (error != 0 || m_version == kVersionSimple) return error;
  m_url.Parse(m_urlText.c_str());
  ReadHeaderLines(&m_headers, &head);
  if (head.Exceeded()) return kErrHeadTooLarge;
  if (!ExtractFields()) return kErrBadRequest;
  TakeBodyStart();
  return 0;
}

void CHTTPRequest::AddIfModifiedSince(int32_t time) {
  char date[kHTTPDateSize];
  FormatHTTPDate(date, AdjustTimeZone(time), 0);
  CStreamString text("If-Modified-Since: ");
  text += date;
  // A retried request keeps one condition: the browser's own line left at
  // Parse, so any line here is the one an earlier try added.
  m_headers.RemoveCode(kHeaderIfModifiedSince);
  m_headers.AddLineAtHead(kHeaderIfModifiedSince, text.c_str());
}
