/*
 * Builds the request head as one string, writes it to the object's own stream and parses it in the
 * constructor, so a caller must check GetParseResult before relying on the parsed fields.
 */
#include "engine/prefetch/prefetch_request.h"

#include "foundation/http_date.h"

std::string CPrefetchRequest::Text(const CParsedURL& url, int32_t last_modified,
                                   const char* cookie, const char* user_agent) {
  std::string text = "GET ";
  text += url.GetCanonical() != nullptr ? url.GetCanonical() : "";
  text += " HTTP/1.0\r\n";
  // 0 means no known date, and the line is left out.
  if (last_modified != 0) {
    char date[kHTTPDateSize];
    text += "If-Modified-Since: ";
    text += FormatHTTPDate(date, last_modified, 0);
    text += "\r\n";
  }
  text += "User-Agent: ";
  text += user_agent != nullptr ? user_agent : "";
  text += "\r\nAccept: ";
  text += gAcceptHeader.IsEmpty() ? "*/*" : gAcceptHeader.Data();
  text += "\r\n";
  if (cookie != nullptr && cookie[0] != '\0') {
    text += "Cookie: ";
    text += cookie;
    text += "\r\n";
  }
  text += "\r\n";
  return text;
}

CPrefetchRequest::CPrefetchRequest(const CParsedURL& url, int32_t last_modified,
                                   const char* cookie, const char* user_agent)
    : CHTTPRequest(nullptr, 0) {
  // m_text is constructed after the base class, so the base starts with a null stream and gets the
  // real one here, before Parse reads it.
  m_stream = &m_text;
  m_fromBrowser = false;
  const std::string text = Text(url, last_modified, cookie, user_agent);
  m_text.Write(text.data(), text.size());
  m_text.Flush();
  m_parseResult = Parse();
}

CPrefetchRequest::~CPrefetchRequest() = default;
