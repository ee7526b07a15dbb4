/*
 * Reads a response head from a buffered stream into texts, numbers and a header list, and writes
 * such a head back out. Parse reads through two layers: a limit on the head's size and, for the
 * status line, a recorder above it. The version word then decides the path: without "HTTP" in it
 * the recorded bytes and the unread ones become the body, otherwise the header lines are read and
 * ExtractFields copies the known ones into members. WriteHead works from the stored texts and the
 * list, not from the parsed numbers.
 */
#include "engine/http/http_response.h"

#include <cstring>
#include <limits>

#include "engine/http/decimal_value.h"
#include "engine/engine_errors.h"
#include "engine/http/http_header_reader.h"
#include "foundation/case_text.h"
#include "foundation/http_date.h"
#include "foundation/packet_buffer.h"

namespace {

// Passes reads through to the stream and keeps a copy of every byte read,
// so that a status line that turns out to be body can be given back whole.
class CRecordingStream : public CCharStream {
 public:
  explicit CRecordingStream(CCharStream* inner) : m_inner(inner) {}

  int PutChar(int c) override { return m_inner->PutChar(c); }
  int Write(const void* buffer, size_t count) override { return m_inner->Write(buffer, count); }
  // A negative result is the end or an error, not a byte, and stays out of the record.
  int GetChar() override {
    const int c = m_inner->GetChar();
    if (c >= 0) m_record += static_cast<char>(c);
    return c;
  }
  // Takes the byte out of the record too. It will be read again, and would otherwise appear twice
  // in the body of a headless response.
  void UngetChar(int c) override {
    m_inner->UngetChar(c);
    if (!m_record.IsEmpty()) m_record.SetLength(static_cast<int32_t>(m_record.Length() - 1));
  }

  const CStreamString& Record() const { return m_record; }

 private:
  // Not owned; it must outlive this object.
  CCharStream* m_inner;
  CStreamString m_record;
};

// Skips the one byte between two words of the status line, unless it is a
// line end, which belongs to the reason line.
void SkipSeparator(CCharStream* stream) {
  // In "HTTP/1.0 304\nDate: x" the "\n" behind 304 is given back, so the reason is read as empty
  // instead of as "Date: x".
  const int c = stream->GetChar();
  if (c == '\r' || c == '\n') stream->UngetChar(c);
}


// The range from tab to CR also covers LF, vertical tab and form feed. Bytes above 127 do not
// match, whether char is signed or not.
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A new chain holding `count` bytes (null for none). The caller owns it.
CBuffer* ChainOf(const char* bytes, uint32_t count) {
  if (count == 0) return nullptr;
  CPacketBuffer* chain = CPacketBuffer::CreateChain(count);
  FillChain(chain, bytes, count);
  return chain;
}

}  // namespace

// The current time stands until a Date line replaces it.
CHTTPResponse::CHTTPResponse() : m_date(GmtNow()) {}

CHTTPResponse::~CHTTPResponse() = default;

// Keeps the response's own fields in step with the list when a reply is built by hand;
// ExtractFields does the same for a parsed one.
void CHTTPResponse::CHeaderList::SetContentLength(int32_t length) {
  CHTTPHeaderList::SetContentLength(length);
  m_owner->m_hasLength = 1;
  m_owner->m_contentLength = length;
}

int CHTTPResponse::Parse(CBufferedStream* stream, bool take_body_start) {
  CHeadLimitStream head(stream);
  CRecordingStream line(&head);
  ReadHeaderToken(&m_versionText, &line);
  SkipSeparator(&line);
  ReadHeaderToken(&m_statusText, &line);
  const int32_t status = DecimalValue(m_statusText.c_str());
  // Checked before the cast, which would wrap: 65736 would turn into 200. Out of range gives 0,
  // while m_statusText keeps the digits.
  m_status = (status >= 0 && status <= std::numeric_limits<uint16_t>::max()) ? static_cast<uint16_t>(status) : 0;
  SkipSeparator(&line);
  ReadHeaderLine(&m_reasonText, &line);

  // Has to come before the version test, since an empty version would otherwise count as a
  // headless response. It also guarantees that ChainOf below gets at least one byte and returns a
  // chain.
  if (line.Record().IsEmpty()) {
    const int error = stream->Error();
    return error != 0 ? error : kErrPeerClosed;
  }

  if (StrCaseCmp(m_versionText.c_str(), "HTTP/1.0") == 0) {
    m_version = kVersion10;
  } else if (StrCaseCmp(m_versionText.c_str(), "HTTP/1.1") == 0) {
    // The two exact names are tried first; "http/0.9x" matches neither but contains "HTTP" and
    // ends up as kVersionOther.
    m_version = kVersion11;
  } else if (StrCaseStr(m_versionText.c_str(), "HTTP") != nullptr) {
    m_version = kVersionOther;
  } else {
    // No head: what was read as a status line is the first of the body (at
    // most the head limit of it; the rest is still in the stream).
    CBuffer* body = ChainOf(line.Record().Data(), line.Record().Length());
    // The recorded bytes were read first, so the unread ones are appended behind them. The head
    // limit is not tested on this path, and m_status keeps a number found in the second word, as
    // in "<p> 404 x".
    CBuffer* rest = stream->TakeUnread();
    if (rest != nullptr) AppendChain(body, rest);
    m_bodyStart.Reset(body);
    return 0;
  }

  if (head.Exceeded()) return kErrHeadTooLarge;
  // Read past the recorder, since the version is accepted and nothing needs to be given back. The
  // same limit object is used, so the status line counts towards the head's size.
  ReadHeaderLines(&m_headers, &head);
  if (head.Exceeded()) return kErrHeadTooLarge;
  ExtractFields();
  // Without this the received body bytes stay in the stream for the caller to read.
  if (take_body_start) {
    m_bodyStart.Reset(stream->TakeUnread());
    m_headChain.Reset(stream->DetachReadChain());
  }
  return 0;
}

// Walks the lines in list order, so for a repeated text or date header the last one wins. The
// flags are set to 1 and not cleared again.
void CHTTPResponse::ExtractFields() {
  for (CHTTPHeaderLine* line = m_headers.First(); line != nullptr; line = line->NextLine()) {
    const char* value = line->Value();
    switch (line->GetCode()) {
      case kHeaderContentLength:
        m_hasLength = 1;
        m_contentLength = DecimalValue(value);
        break;
      case kHeaderContentType: {
        m_contentType = ContentTypeOfValue(value);
        const char* charset = StrCaseStr(value, "charset");
        // The word must not open the value: "charset=x" is ignored, while "text/html; charset=
        // iso-8859-1" gives "iso-8859-1" once the blanks behind "=" are skipped.
        if (charset != nullptr && charset != value) {
          const char* equals = std::strchr(charset, '=');
          if (equals != nullptr) {
            const char* p = equals + 1;
            while (*p != '\0' && IsSpace(*p)) ++p;
            m_charset = p;
          }
        }
        break;
      }
      case kHeaderCookie:
        m_cookie = value;
        break;
      case kHeaderSetCookie: {
        const char* end = value;
        while (*end != '\0' && *end != ';' && !IsSpace(*end)) ++end;
        // Emptied first because Append adds to what is there. "id=42; path=/" leaves "id=42".
        m_cookie = "";
        m_cookie.Append(value, static_cast<size_t>(end - value));
        break;
      }
      case kHeaderDate:
        m_date = ParseHTTPDate(value);
        break;
      case kHeaderLastModified:
        m_lastModified = ParseHTTPDate(value);
        break;
      case kHeaderExpires:
        m_expires = ParseHTTPDate(value);
        break;
      case kHeaderETag:
        m_etag = value;
        break;
      case kHeaderLocation:
        m_location = value;
        break;
      case kHeaderServer:
        m_server = value;
        break;
      case kHeaderPragma:
        if (StrCaseCmp(value, "no-cache") == 0) m_noCache = 1;
        break;
      // The presence of the line is enough; its value is not looked at.
      case kHeaderRefresh:
        m_refresh = 1;
        break;
      default:
        break;
    }
  }
}

// Each step runs only while `error` is 0, so nothing more is written after a failure. The status
// goes out as m_statusText, so a built reply must set the texts; setting m_status alone changes
// nothing here.
int CHTTPResponse::WriteHead(CCharStream* stream) const {
  int error = stream->Write(m_versionText.Data(), m_versionText.Length());
  if (error == 0) error = stream->PutChar(' ');
  if (error == 0) error = stream->Write(m_statusText.Data(), m_statusText.Length());
  if (error == 0) error = stream->PutChar(' ');
  if (error == 0) error = stream->Write(m_reasonText.Data(), m_reasonText.Length());
  if (error == 0) error = stream->Write("\r\n", 2);
  if (error == 0) error = m_headers.Write(stream);
  if (error == 0) error = stream->Write("\r\n", 2);
  return error;
}
