/*
 * Copies a stored response to the browser in two steps, the head through WriteHeader and then body
 * pieces through WriteBody. The form chosen at construction changes the head alone; body bytes
 * pass through as they come. Writes are chained so that the first error stops the rest, and that
 * error, or else the stream's own, goes back to the sender.
 */
#include "engine/commands/command_page_sink.h"

#include "engine/http/http_header_line.h"
#include "engine/http/http_header_table.h"
#include "engine/http/http_response.h"
#include "engine/http/parsed_url.h"
#include "foundation/buffered_stream.h"

namespace {

int WriteText(CBufferedStream* out, const char* text) {
  return out->PutCString(text);
}

// Writes the line from its three parsed parts, which lets WriteHeader put text between it and the
// header lines.
int WriteStatusLine(CBufferedStream* out, const CHTTPResponse& response) {
  int error = out->Write(response.m_versionText.Data(), response.m_versionText.Length());
  if (error == 0) error = out->PutChar(' ');
  if (error == 0) error = out->Write(response.m_statusText.Data(), response.m_statusText.Length());
  if (error == 0) error = out->PutChar(' ');
  if (error == 0) error = out->Write(response.m_reasonText.Data(), response.m_reasonText.Length());
  if (error == 0) error = WriteText(out, "\r\n");
  return error;
}

// The header lines; with `hide_cookies`, a Set-Cookie line keeps its name and
// shows kHiddenCookieValue instead of the cookie.
int WriteHeaderLines(CBufferedStream* out, const CHTTPResponse& response, bool hide_cookies) {
  for (CHTTPHeaderLine* line = response.m_headers.First(); line != nullptr;
       line = line->NextLine()) {
    int error = 0;
    if (hide_cookies && line->GetCode() == kHeaderSetCookie) {
      const CStreamString& text = line->GetText();
      const int32_t colon = text.Find(':');
      // "Set-Cookie: id=secret" has its colon at 10, so 10 bytes go out, followed by ": (hidden)".
      // A line without a colon counts as all name.
      const uint32_t name_length = colon >= 0 ? static_cast<uint32_t>(colon) : text.Length();
      error = out->Write(text.Data(), name_length);
      if (error == 0) error = WriteText(out, ": ");
      if (error == 0) error = WriteText(out, kHiddenCookieValue);
      if (error == 0) error = WriteText(out, "\r\n");
    } else {
      error = line->Write(out);
    }
    if (error != 0) return error;
  }
  return 0;
}

}  // namespace

void CCommandPageSink::OnInlineImage(CParsedURL* url) {
  // The callee owns the URL it is handed; without the delete it would leak.
  delete url;
}

void CCommandPageSink::OnLink(CParsedURL* url) {
  delete url;
}

int CCommandPageSink::WriteHeader(CHTTPResponse* response) {
  // Set before the first write, so WroteHead also answers true when that write fails.
  m_wroteHead = true;
  int error = 0;
  switch (m_form) {
    case Form::kAsText:
      error = WriteText(m_output, "HTTP/1.0 200 OK\r\n\r\n<plaintext>");
      if (error == 0) error = WriteStatusLine(m_output, *response);
      if (error == 0) error = WriteHeaderLines(m_output, *response, true);
      if (error == 0) error = WriteText(m_output, "\r\n");
      break;
    case Form::kSandboxed:
      error = WriteStatusLine(m_output, *response);
      if (error == 0) error = WriteText(m_output, kSandboxPolicyLine);
      if (error == 0) error = WriteHeaderLines(m_output, *response, false);
      if (error == 0) error = WriteText(m_output, "\r\n");
      break;
    case Form::kUnchanged:
      error = response->WriteHead(m_output);
      break;
  }
  return error != 0 ? error : m_output->Error();
}

int CCommandPageSink::WriteBody(CBuffer* chain, int flush) {
  int error = m_output->PutChain(chain);
  // A failed PutChain skips the flush and keeps its own error as the result.
  if (error == 0 && flush != 0) error = m_output->Flush();
  return error != 0 ? error : m_output->Error();
}

CCharStream* CCommandPageSink::GetOutputStream() {
  return m_output;
}
