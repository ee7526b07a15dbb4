// The byte-level readers shared by the request and response parsers: a token
// of a request or status line, a header line, and a whole header section.
//
// Every byte is data, 0xFF included (CCharStream answers 0..255, and -1 only
// at the end). Line ends are CR LF or a lone LF; a CR always takes the one
// byte after it with it. Header lines are not folded: a line that begins with
// a blank is a line of its own (code kHeaderOther).
//
// A message head (request or status line, header lines and the empty line
// that ends them, line ends included) holds at most kMaxHeadSize bytes. The
// parsers read a head through a CHeadLimitStream, which stops handing out
// bytes at the limit, so no head is ever buffered without bound; a parser
// that meets the limit answers 1803.
//
// The readers run on the thread that owns the stream.
#ifndef VT_ENGINE_HTTP_HTTP_HEADER_READER_H_
#define VT_ENGINE_HTTP_HTTP_HEADER_READER_H_

#include <cstddef>
#include <cstdint>

#include "engine/http/http_header_line.h"
#include "foundation/char_stream.h"
#include "foundation/stream_string.h"

constexpr int32_t kMaxHeadSize = 65536;

// Reads through to `inner` (not owned), counting the bytes taken. Past
// `limit` bytes GetChar answers the end and Exceeded() turns true; nothing
// more is taken from `inner`, so the bytes behind stay there. Writes pass
// through.
class CHeadLimitStream : public CCharStream {
 public:
  explicit CHeadLimitStream(CCharStream* inner, int32_t limit = kMaxHeadSize)
      : m_inner(inner), m_left(limit) {}

  int PutChar(int c) override { return m_inner->PutChar(c); }
  int Write(const void* buffer, size_t count) override { return m_inner->Write(buffer, count); }
  int GetChar() override {
    if (m_left == 0) {
      m_exceeded = true;
      return kEnd;
    }
    const int c = m_inner->GetChar();
    if (c >= 0) --m_left;
    return c;
  }
  void UngetChar(int c) override {
    m_inner->UngetChar(c);
    ++m_left;
  }

  // True once a byte beyond the limit was asked for.
  bool Exceeded() const { return m_exceeded; }

 private:
  CCharStream* m_inner;
  int32_t m_left;
  bool m_exceeded = false;
};

// Appends to `out` the bytes up to a blank, CR, LF or the end. The byte that
// ended the token is put back. Answers it (-1 at the end of the stream).
int ReadHeaderToken(CStreamString* out, CCharStream* stream);

// Appends to `out` the bytes up to CR, LF or the end, then takes the line end
// (a CR and the byte after it, or a LF). Answers the byte that ended the text
// (CR, LF, or -1 at the end of the stream).
int ReadHeaderLine(CStreamString* out, CCharStream* stream);

// Reads header lines into `list` up to the empty line that ends the head (or
// the end of the stream, which also counts as the end of the head), looking
// up each line's code. Answers the number of lines read.
int ReadHeaderLines(CHTTPHeaderList* list, CCharStream* stream);

#endif  // VT_ENGINE_HTTP_HTTP_HEADER_READER_H_
