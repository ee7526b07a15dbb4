// The text lives either in the inline area (m_data == m_inline + 1) or in a heap
// block whose first byte sits just before m_data; m_capacity counts the block
// from that first byte. Every change keeps m_data[m_length] == 0 and
// m_length + 2 <= m_capacity. Inputs may point into this string's own text
// (s += s, s = s.Data() + 3); those are copied before the room changes.
#include "foundation/stream_string.h"

#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "foundation/case_text.h"
#include "platform/string_table.h"

namespace {

// Lengths stay within int32 so that indexes and SetLength's argument fit.
constexpr uint32_t kMaxLength = 0x7FFFFFFFu - CStreamString::kInlineSize;

}  // namespace

// m_inline is zeroed, so the new string already ends in a zero byte and reads as "".
CStreamString::CStreamString() : m_data(m_inline + 1), m_inline{} {}

// Delegating first gives Append a valid empty string to work on, and lets the destructor run if
// Append throws.
CStreamString::CStreamString(const char* text) : CStreamString() {
  if (text != nullptr) Append(text, std::strlen(text));
}

CStreamString::CStreamString(const char* text, size_t count) : CStreamString() { Append(text, count); }

CStreamString::CStreamString(std::string_view text) : CStreamString() { Append(text.data(), text.size()); }

// The answer of LoadString is dropped here, so a missing resource simply yields an empty string.
CStreamString::CStreamString(uint32_t resource_id) : CStreamString() { LoadString(resource_id); }

// The read position is not copied; the new string is read from its start.
CStreamString::CStreamString(const CStreamString& other) : CStreamString() {
  Append(other.m_data, other.m_length);
}

CStreamString::CStreamString(CStreamString&& other) noexcept : CStreamString() {
  *this = std::move(other);
}

CStreamString::~CStreamString() { FreeHeap(); }

void CStreamString::FreeHeap() {
  // The block begins one byte before the text, so that address, not m_data, goes to delete[].
  if (!IsInline()) delete[] (m_data - 1);
}

// Frees the block before m_data is redirected, as IsInline and the block's address both depend on
// m_data. Data() pointers into a heap block are invalid after this.
void CStreamString::ResetToInline() {
  FreeHeap();
  m_data = m_inline + 1;
  m_capacity = kInlineSize;
  m_length = 0;
  m_readPos = 0;
  m_data[0] = '\0';
}

CStreamString& CStreamString::operator=(const CStreamString& other) {
  if (&other != this) {
    // The old text is dropped before the copy is made, so if Append throws, this string is left
    // empty.
    ResetToInline();
    Append(other.m_data, other.m_length);
  }
  return *this;
}

CStreamString& CStreamString::operator=(CStreamString&& other) noexcept {
  if (&other == this) return *this;
  ResetToInline();
  if (other.IsInline()) {
    // Inline text has to be copied, because it sits inside the other object; the extra byte is its
    // zero. The capacity is already right after ResetToInline.
    std::memcpy(m_data, other.m_data, other.m_length + 1);
    m_length = other.m_length;
  } else {
    m_data = other.m_data;
    m_capacity = other.m_capacity;
    m_length = other.m_length;
    // Detaches the other string from the block it gave away; otherwise its ResetToInline below
    // would free memory this string now owns.
    other.m_data = other.m_inline + 1;
  }
  other.ResetToInline();
  return *this;
}

CStreamString& CStreamString::operator=(const char* text) {
  if (text == nullptr) {
    ResetToInline();
    return *this;
  }
  CStreamString copy(text);  // text may point into this string
  return *this = std::move(copy);
}

CStreamString& CStreamString::SetPascal(const unsigned char* pascal) {
  if (pascal == nullptr) {
    ResetToInline();
    return *this;
  }
  // The count byte is unsigned, so 0 to 255 bytes follow. Copying first allows the source to lie
  // in this string, and leaves the old text intact if memory runs out.
  CStreamString copy(reinterpret_cast<const char*>(pascal + 1), pascal[0]);
  return *this = std::move(copy);
}

CStreamString& CStreamString::SetNumber(int32_t value) {
  char digits[16];
  // to_chars writes no terminating zero, so the length comes from result.ptr. The longest text,
  // -2147483648, needs 11 of the 16 bytes.
  const auto result = std::to_chars(digits, digits + sizeof(digits), value);
  ResetToInline();
  return Append(digits, static_cast<size_t>(result.ptr - digits));
}

CStreamString& CStreamString::Format(const char* format, ...) {
  char area[kFormatAreaSize];
  va_list args;
  va_start(args, format);
  int written = std::vsnprintf(area, sizeof(area), format, args);
  va_end(args);
  // Reset only after formatting, so arguments may point into this string's old text.
  ResetToInline();
  // vsnprintf answers the full length even when it cut the result: for 2500 bytes, the 1999 in the
  // area are appended. An error (negative) leaves the string empty.
  if (written > 0) Append(area, std::min<size_t>(static_cast<size_t>(written), sizeof(area) - 1));
  return *this;
}

void CStreamString::Reserve(uint32_t n) {
  // The sum is made in 64 bits so that a huge n cannot wrap and seem to fit.
  if (static_cast<uint64_t>(n) + 2 <= m_capacity) return;
  if (n > kMaxLength) throw std::bad_alloc();
  // Asking for 63 characters gives a capacity of 63 + 64 = 127, hence room for 125. The copy below
  // takes only the present text and its zero, not bytes written beyond m_length.
  char* block = new char[static_cast<size_t>(n) + kInlineSize + 1]();
  std::memcpy(block + 1, m_data, m_length + 1);
  FreeHeap();
  m_data = block + 1;
  m_capacity = n + kInlineSize;
}

CStreamString& CStreamString::Append(const void* buffer, size_t count) {
  if (count == 0) return *this;
  if (count > kMaxLength - m_length) throw std::bad_alloc();
  const uint32_t new_length = m_length + static_cast<uint32_t>(count);
  const char* bytes = static_cast<const char*>(buffer);
  const auto p = reinterpret_cast<uintptr_t>(bytes);
  const auto begin = reinterpret_cast<uintptr_t>(m_data);
  // Only growth moves the text, so an inside pointer needs care only then. The compare uses
  // integers because the two pointers may belong to unrelated objects.
  if (new_length + 2 > m_capacity && p >= begin && p <= begin + m_length) {
    const uintptr_t offset = p - begin;  // growing frees the block it points into
    Reserve(new_length);
    bytes = m_data + offset;
  } else {
    Reserve(new_length);
  }
  // memmove, because a source inside this string may overlap the place written to.
  std::memmove(m_data + m_length, bytes, count);
  m_length = new_length;
  m_data[m_length] = '\0';
  return *this;
}

CStreamString& CStreamString::operator+=(const CStreamString& other) {
  return Append(other.m_data, other.m_length);
}

CStreamString& CStreamString::operator+=(const char* text) { return AppendChars(text); }

CStreamString& CStreamString::operator+=(char c) {
  // One more character needs m_length + 1 + 2 bytes of capacity: at 61 characters that is 64 and
  // still fits inline, at 62 it is 65 and Append has to grow.
  if (m_length + 3 > m_capacity) return Append(&c, 1);
  m_data[m_length++] = c;
  m_data[m_length] = '\0';
  return *this;
}

CStreamString& CStreamString::AppendChars(const char* text) {
  if (text == nullptr) return *this;
  return Append(text, std::strlen(text));
}

// The result is built apart and moved in, which also sets the read position back to 0, except when
// there is nothing to insert.
CStreamString& CStreamString::Prepend(const char* text) {
  if (text == nullptr || *text == '\0') return *this;
  CStreamString result(text);  // text may point into this string
  result.Append(m_data, m_length);
  return *this = std::move(result);
}

void CStreamString::Delete(uint32_t from, uint32_t to) {
  if (to > m_length) to = m_length;
  if (from >= to) return;
  // The + 1 moves the zero too: Delete(1, 3) on "abcdef" shifts "def" and its zero down, giving
  // "adef".
  std::memmove(m_data + from, m_data + to, m_length - to + 1);
  m_length -= to - from;
}

uint32_t CStreamString::Cut(uint32_t from, uint32_t to, CStreamString& out) {
  if (to > m_length) to = m_length;
  // Keeps to - from below from wrapping when the range is reversed or starts past the end; the
  // piece is then empty.
  if (from > to) from = to;
  CStreamString piece(m_data + from, to - from);
  Delete(from, to);
  // Taken before out is assigned, since out may be this very string.
  const uint32_t rest = m_length;
  out = std::move(piece);
  return rest;
}

// Any negative n, not just -1, keeps the length.
void CStreamString::SetLength(int32_t n) {
  if (n >= 0) {
    Reserve(static_cast<uint32_t>(n));
    m_length = static_cast<uint32_t>(n);
  }
  m_data[m_length] = '\0';
}

// The wide signed index lets negative values and every uint32_t arrive unchanged, so both fail the
// range test properly.
char CStreamString::GetAt(int64_t i) const {
  return (i >= 0 && i < static_cast<int64_t>(m_length)) ? m_data[i] : '\0';
}

int32_t CStreamString::Find(char c) const {
  // Searches by length, so zeros inside the text do not stop it, and the closing zero is not
  // found.
  const void* hit = std::memchr(m_data, c, m_length);
  return hit == nullptr ? -1 : static_cast<int32_t>(static_cast<const char*>(hit) - m_data);
}

int32_t CStreamString::FindNoCase(const char* text) const {
  const char* hit = StrCaseStr(m_data, text);
  return hit == nullptr ? -1 : static_cast<int32_t>(hit - m_data);
}

uint32_t CStreamString::MakeUpper() {
  // The cast to unsigned char keeps bytes above 0x7F from reaching the helper as negative numbers.
  for (uint32_t i = 0; i < m_length; ++i)
    m_data[i] = static_cast<char>(ToUpperAscii(static_cast<unsigned char>(m_data[i])));
  return m_length;
}

uint32_t CStreamString::MakeLower() {
  for (uint32_t i = 0; i < m_length; ++i)
    m_data[i] = static_cast<char>(ToLowerAscii(static_cast<unsigned char>(m_data[i])));
  return m_length;
}

bool CStreamString::LoadString(uint32_t id) {
  const char* text = platform::FindString(id);
  *this = text;
  // Tells a missing resource from an empty one: both leave "", but the empty one returns true.
  return text != nullptr;
}

bool CStreamString::operator==(const char* text) const {
  // Lengths are compared too, so a text holding a zero byte equals no C string.
  return View() == std::string_view(text == nullptr ? "" : text);
}

void CStreamString::Open() { ResetToInline(); }

// Running out of memory shows as std::bad_alloc, not as a return value.
int CStreamString::PutChar(int c) {
  *this += static_cast<char>(c);
  return 0;
}

int CStreamString::Write(const void* buffer, size_t count) {
  Append(buffer, count);
  return 0;
}

int CStreamString::GetChar() {
  if (m_readPos < m_length) return static_cast<unsigned char>(m_data[m_readPos++]);
  // One past the length marks that the end was reported. After the last byte of "abc" the position
  // is 3 and UngetChar still works; after kEnd it is 4 and does not.
  m_readPos = m_length + 1;
  return kEnd;
}

void CStreamString::UngetChar(int c) {
  // Stores c in the text itself, so pushing back a different byte than was read changes the
  // string.
  if (m_readPos > 0 && m_readPos <= m_length) m_data[--m_readPos] = static_cast<char>(c);
}
