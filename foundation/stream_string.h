// CStreamString is the program's own string: a byte string that is also a
// character stream, so StreamPrintf can write into it and parsers can read it
// back byte by byte.
//
// Storage: up to 62 characters live in a 64-byte area inside the object (its
// first byte unused, the text from the second byte on); a longer text moves to
// a heap block with room for 62 more characters than asked for, so appending
// byte by byte reallocates at most once every 63 bytes. The room never shrinks
// except through assignment and Open. The text is always followed by a zero
// byte and may itself contain zeros (Append with counts).
//
// Not thread-safe: a string belongs to one thread at a time.
#ifndef VT_FOUNDATION_STREAM_STRING_H_
#define VT_FOUNDATION_STREAM_STRING_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "foundation/char_stream.h"

class CStreamString : public CCharStream {
 public:
  // Size of the inline area; it holds kInlineChars characters.
  static constexpr uint32_t kInlineSize = 64;
  static constexpr uint32_t kInlineChars = kInlineSize - 2;
  // Format works in an area of this size: results are cut to 1999 bytes.
  static constexpr uint32_t kFormatAreaSize = 2000;

  CStreamString();
  // A null pointer gives an empty string.
  CStreamString(const char* text);  // NOLINT: implicit on purpose
  CStreamString(const char* text, size_t count);
  explicit CStreamString(std::string_view text);
  // The string resource `id` (see LoadString).
  explicit CStreamString(uint32_t resource_id);
  CStreamString(const CStreamString& other);
  CStreamString(CStreamString&& other) noexcept;
  ~CStreamString() override;

  // Each assignment gives a heap block back and starts from the inline area.
  // Assigning a string to itself does nothing. A null pointer gives "".
  CStreamString& operator=(const CStreamString& other);
  CStreamString& operator=(CStreamString&& other) noexcept;
  CStreamString& operator=(const char* text);
  // From a length-prefixed string: first byte the count, then the bytes.
  // A null pointer gives "".
  CStreamString& SetPascal(const unsigned char* pascal);
  // The signed decimal text of `value`, every 32-bit value included.
  CStreamString& SetNumber(int32_t value);
  // C printf rules; a result of 2000 bytes or more is cut to 1999.
  // Never pass outside text as the format: Format("%s", text).
  CStreamString& Format(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // The append primitive; the bytes may contain zeros.
  // REQUIRES: buffer is valid for count bytes (may be null when count is 0).
  CStreamString& Append(const void* buffer, size_t count);
  CStreamString& operator+=(const CStreamString& other);
  CStreamString& operator+=(const char* text);  // null appends nothing
  CStreamString& operator+=(char c);
  CStreamString& AppendChars(const char* text);  // null appends nothing
  CStreamString& Append(std::string_view text) { return Append(text.data(), text.size()); }
  // Inserts `text` before the present text.
  CStreamString& Prepend(const char* text);

  // Removes the bytes [from, to) and moves the rest down. Indexes beyond the
  // length are clamped to it; from > to removes nothing.
  void Delete(uint32_t from, uint32_t to);
  // Makes `out` exactly the bytes [from, to) (clamped as in Delete), then
  // deletes them here. Returns the new length.
  uint32_t Cut(uint32_t from, uint32_t to, CStreamString& out);
  // Sets the length to n and writes the zero after it; -1 keeps the length
  // and only rewrites the zero. Used after writing into Data() directly
  // (REQUIRES: the bytes up to n were written). A length beyond the room
  // grows the room first rather than writing past it.
  void SetLength(int32_t n);
  // Makes room for a text of n bytes (plus its zero). Never shrinks.
  void Reserve(uint32_t n);

  // The byte at index i, or 0 when i is outside 0 .. length-1.
  char GetAt(int64_t i) const;
  // Index of the first byte equal to c, or -1.
  int32_t Find(char c) const;
  // Index of the first case-insensitive occurrence of `text`, or -1.
  // An empty string gives -1; an empty `text` in a non-empty string gives 0.
  int32_t FindNoCase(const char* text) const;
  // In place over all bytes (C locale rules). Return the length.
  uint32_t MakeUpper();
  uint32_t MakeLower();

  // Assigns the string resource `id` (its low 16 bits). Returns false, and
  // leaves the string empty, when there is no such resource.
  bool LoadString(uint32_t id);

  uint32_t Length() const { return m_length; }
  bool IsEmpty() const { return m_length == 0; }
  // Room the text may use, its zero and the spare byte before it included.
  uint32_t Capacity() const { return m_capacity; }
  // The text, always followed by a zero byte. Valid until the next change.
  const char* Data() const { return m_data; }
  char* Data() { return m_data; }
  const char* c_str() const { return m_data; }
  std::string_view View() const { return std::string_view(m_data, m_length); }
  // True while the text lives in the inline area.
  bool IsInline() const { return m_data == m_inline + 1; }

  bool operator==(const CStreamString& other) const { return View() == other.View(); }
  bool operator==(const char* text) const;

  // CCharStream. Open empties the string (so each StreamPrintf into it
  // replaces its text); writes append and never fail; GetChar reads from the
  // read position; after the end has been read once, UngetChar does nothing
  // and GetChar keeps answering kEnd until Rewind.
  void Open() override;
  int PutChar(int c) override;
  int Write(const void* buffer, size_t count) override;
  int Close() override { return 0; }
  void Rewind() override { m_readPos = 0; }
  int GetChar() override;
  void UngetChar(int c) override;

 private:
  void FreeHeap();
  void ResetToInline();

  uint32_t m_length = 0;
  uint32_t m_capacity = kInlineSize;
  uint32_t m_readPos = 0;
  char* m_data;
  char m_inline[kInlineSize];
};

#endif  // VT_FOUNDATION_STREAM_STRING_H_
