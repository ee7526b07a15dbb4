/*
 * Turns stream bytes into tokens, lines and a filled header list. ReadHeaderLines peeks at one
 * byte to spot the empty line, then lets ReadHeaderLine append into a fresh list entry. Both text
 * readers gather bytes in a CByteRun, whose destructor delivers the last run, so the output string
 * is complete only once they return.
 */
#include "engine/http/http_header_reader.h"

#include "engine/http/http_header_table.h"

namespace {

// Collects bytes in a small area and appends them to the string in runs, so
// a header costs few appends.
class CByteRun {
 public:
  explicit CByteRun(CStreamString* out) : m_out(out) {}
  ~CByteRun() { Flush(); }
  CByteRun(const CByteRun&) = delete;
  CByteRun& operator=(const CByteRun&) = delete;

  void Add(int c) {
    // Flushing before the store keeps the index in range: byte 257 first empties the full area,
    // then lands at index 0.
    if (m_used == sizeof(m_bytes)) Flush();
    m_bytes[m_used++] = static_cast<char>(c);
  }
  void Flush() {
    if (m_used != 0) m_out->Append(m_bytes, m_used);
    m_used = 0;
  }

 private:
  CStreamString* m_out;
  size_t m_used = 0;
  char m_bytes[256];
};

}  // namespace

int ReadHeaderToken(CStreamString* out, CCharStream* stream) {
  CByteRun run(out);
  for (;;) {
    const int c = stream->GetChar();
    if (c < 0) return c;
    if (c == ' ' || c == '\r' || c == '\n') {
      stream->UngetChar(c);
      return c;
    }
    run.Add(c);
  }
}

int ReadHeaderLine(CStreamString* out, CCharStream* stream) {
  CByteRun run(out);
  for (;;) {
    const int c = stream->GetChar();
    if (c < 0) return c;
    if (c == '\r') {
      stream->GetChar();
      return c;
    }
    if (c == '\n') return c;
    run.Add(c);
  }
}

int ReadHeaderLines(CHTTPHeaderList* list, CCharStream* stream) {
  int count = 0;
  for (;;) {
    const int c = stream->GetChar();
    if (c == '\r') {
      stream->GetChar();
      return count;
    }
    if (c == '\n' || c < 0) return count;
    stream->UngetChar(c);
    CHTTPHeaderLine* line = list->AddLine(kHeaderOther, "");
    ReadHeaderLine(&line->Text(), stream);
    // The code can be looked up only now, because the line was added with an empty text.
    line->SetCode(LookupHeaderName(line->GetText().Data(), line->GetText().Length()));
    ++count;
  }
}
