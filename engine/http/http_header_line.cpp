/*
 * Builds, searches and writes out the header lines of a message, held as nodes of an owning linked
 * list. New lines come from the class's pooled operator new and go straight into the list, so a
 * pointer answered by AddLine or FindCode is borrowed and dies with its line. Write sends the
 * lines alone, without the empty line that ends a head.
 */
#include "engine/http/http_header_line.h"

#include <cstring>

CBlockPool CHTTPHeaderLine::s_pool{"header lines", sizeof(CHTTPHeaderLine), CHTTPHeaderLine::kPoolCap};

namespace {

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

const char* CHTTPHeaderLine::Value() const {
  const char* text = m_text.Data();
  const char* end = text + m_text.Length();
  const void* colon = std::memchr(text, ':', m_text.Length());
  // A line without a colon answers the text's terminator, so callers can read the result as an
  // empty string and need no null check.
  if (colon == nullptr) return end;
  const char* p = static_cast<const char*>(colon) + 1;
  while (p < end && IsSpace(*p)) ++p;
  return p;
}

int CHTTPHeaderLine::Write(CCharStream* stream) const {
  int error = stream->Write(m_text.Data(), m_text.Length());
  if (error == 0) error = stream->Write("\r\n", 2);
  return error;
}

CHTTPHeaderList::~CHTTPHeaderList() { DeleteAll(); }

void CHTTPHeaderList::SetContentLength(int32_t length) {
  CStreamString text;
  text.Format("Content-Length: %d", static_cast<int>(length));
  AddLineAtHead(kHeaderContentLength, text.c_str());
}

CHTTPHeaderLine* CHTTPHeaderList::AddLine(int32_t code, const char* text) {
  CHTTPHeaderLine* line = new CHTTPHeaderLine(code, text);
  AddTail(line);
  return line;
}

CHTTPHeaderLine* CHTTPHeaderList::AddLineAtHead(int32_t code, const char* text) {
  CHTTPHeaderLine* line = new CHTTPHeaderLine(code, text);
  AddHead(line);
  return line;
}

CHTTPHeaderLine* CHTTPHeaderList::FindCode(int32_t code) const {
  for (CHTTPHeaderLine* line = First(); line != nullptr; line = line->NextLine()) {
    if (line->GetCode() == code) return line;
  }
  return nullptr;
}

int CHTTPHeaderList::RemoveCode(int32_t code) {
  int removed = 0;
  CHTTPHeaderLine* line = First();
  while (line != nullptr) {
    // The link is read before the delete, since a deleted node can no longer lead to the rest of
    // the list.
    CHTTPHeaderLine* next = line->NextLine();
    if (line->GetCode() == code) {
      delete line;  // unlinks itself
      ++removed;
    }
    line = next;
  }
  return removed;
}

void CHTTPHeaderList::DeleteAll() {
  while (CLinkNode* node = RemoveHead()) delete static_cast<CHTTPHeaderLine*>(node);
}

int CHTTPHeaderList::Write(CCharStream* stream) const {
  for (CHTTPHeaderLine* line = First(); line != nullptr; line = line->NextLine()) {
    const int error = line->Write(stream);
    // Stops at the first failure; the lines before it have already gone to the stream.
    if (error != 0) return error;
  }
  return 0;
}
