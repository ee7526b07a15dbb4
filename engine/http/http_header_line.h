// One header line of an HTTP message (CHTTPHeaderLine) and the list of them
// that each message holds (CHTTPHeaderList).
//
// A line keeps its whole text as received or built (name, colon, value,
// without the line end) and the code of its name in the header table
// (http_header_table.h), kHeaderOther for any other name. Lines come from a
// pool of at most 100 spares, since every message makes a dozen of them.
//
// The list owns its lines: destroying the list deletes them, and deleting a
// line takes it out of its list first. A list belongs to its message; a
// message is filled by one thread before any other sees it.
#ifndef VT_ENGINE_HTTP_HTTP_HEADER_LINE_H_
#define VT_ENGINE_HTTP_HTTP_HEADER_LINE_H_

#include <cstdint>

#include "engine/http/http_header_table.h"
#include "foundation/block_pool.h"
#include "foundation/char_stream.h"
#include "foundation/link_list.h"
#include "foundation/stream_string.h"

class CHTTPHeaderLine : public CLinkNode {
 public:
  static constexpr uint32_t kPoolCap = 100;

  CHTTPHeaderLine() = default;
  CHTTPHeaderLine(int32_t code, const char* text) : m_code(code), m_text(text) {}

  int32_t GetCode() const { return m_code; }
  void SetCode(int32_t code) { m_code = code; }
  const CStreamString& GetText() const { return m_text; }
  CStreamString& Text() { return m_text; }
  // The text after the first colon with leading white space skipped ("" when
  // there is no colon). Valid until the text changes.
  const char* Value() const;

  // Writes the text and CR LF. Returns the stream's error (0 when written).
  int Write(CCharStream* stream) const;

  CHTTPHeaderLine* NextLine() const { return static_cast<CHTTPHeaderLine*>(Next()); }

  VT_POOLED_NEW_DELETE(s_pool)

 private:
  static CBlockPool s_pool;

  int32_t m_code = kHeaderOther;
  CStreamString m_text;
};

class CHTTPHeaderList : public CLinkList {
 public:
  CHTTPHeaderList() = default;
  // Deletes every line still in the list.
  ~CHTTPHeaderList() override;

  // Adds "Content-Length: <length>" (code kHeaderContentLength) at the head
  // of the list. An existing Content-Length line stays: callers build their
  // lists so that there is none.
  virtual void SetContentLength(int32_t length);

  // Adds a new line at the tail (or the head) and answers it.
  CHTTPHeaderLine* AddLine(int32_t code, const char* text);
  CHTTPHeaderLine* AddLineAtHead(int32_t code, const char* text);
  // The first line with `code`, or null.
  CHTTPHeaderLine* FindCode(int32_t code) const;
  // Deletes every line with `code`; answers how many there were.
  int RemoveCode(int32_t code);
  // Deletes every line.
  void DeleteAll();

  CHTTPHeaderLine* First() const { return static_cast<CHTTPHeaderLine*>(Head()); }
  // Writes every line in list order. Returns the first error, else 0.
  int Write(CCharStream* stream) const;
};

#endif  // VT_ENGINE_HTTP_HTTP_HEADER_LINE_H_
