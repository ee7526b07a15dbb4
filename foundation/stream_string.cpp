// The text lives either in the inline area (data_ == inline_ + 1) or in a heap
// block whose first byte sits just before data_; capacity_ counts the block
// from that first byte. Every change keeps data_[length_] == 0 and
// length_ + 2 <= capacity_. Inputs may point into this string's own text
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

CStreamString::CStreamString() : data_(inline_ + 1), inline_{} {}

CStreamString::CStreamString(const char* text) : CStreamString() {
  if (text != nullptr) Append(text, std::strlen(text));
}

CStreamString::CStreamString(const char* text, size_t count) : CStreamString() { Append(text, count); }

CStreamString::CStreamString(std::string_view text) : CStreamString() { Append(text.data(), text.size()); }

CStreamString::CStreamString(uint32_t resource_id) : CStreamString() { LoadString(resource_id); }

CStreamString::CStreamString(const CStreamString& other) : CStreamString() {
  Append(other.data_, other.length_);
}

CStreamString::CStreamString(CStreamString&& other) noexcept : CStreamString() {
  *this = std::move(other);
}

CStreamString::~CStreamString() { FreeHeap(); }

void CStreamString::FreeHeap() {
  if (!IsInline()) delete[] (data_ - 1);
}

void CStreamString::ResetToInline() {
  FreeHeap();
  data_ = inline_ + 1;
  capacity_ = kInlineSize;
  length_ = 0;
  read_pos_ = 0;
  data_[0] = '\0';
}

CStreamString& CStreamString::operator=(const CStreamString& other) {
  if (&other != this) {
    ResetToInline();
    Append(other.data_, other.length_);
  }
  return *this;
}

CStreamString& CStreamString::operator=(CStreamString&& other) noexcept {
  if (&other == this) return *this;
  ResetToInline();
  if (other.IsInline()) {
    std::memcpy(data_, other.data_, other.length_ + 1);
    length_ = other.length_;
  } else {
    data_ = other.data_;
    capacity_ = other.capacity_;
    length_ = other.length_;
    other.data_ = other.inline_ + 1;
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
  CStreamString copy(reinterpret_cast<const char*>(pascal + 1), pascal[0]);
  return *this = std::move(copy);
}

CStreamString& CStreamString::SetNumber(int32_t value) {
  char digits[16];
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
  ResetToInline();
  if (written > 0) Append(area, std::min<size_t>(static_cast<size_t>(written), sizeof(area) - 1));
  return *this;
}

void CStreamString::Reserve(uint32_t n) {
  if (static_cast<uint64_t>(n) + 2 <= capacity_) return;
  if (n > kMaxLength) throw std::bad_alloc();
  char* block = new char[static_cast<size_t>(n) + kInlineSize + 1]();
  std::memcpy(block + 1, data_, length_ + 1);
  FreeHeap();
  data_ = block + 1;
  capacity_ = n + kInlineSize;
}

CStreamString& CStreamString::Append(const void* buffer, size_t count) {
  if (count == 0) return *this;
  if (count > kMaxLength - length_) throw std::bad_alloc();
  const uint32_t new_length = length_ + static_cast<uint32_t>(count);
  const char* bytes = static_cast<const char*>(buffer);
  const auto p = reinterpret_cast<uintptr_t>(bytes);
  const auto begin = reinterpret_cast<uintptr_t>(data_);
  if (new_length + 2 > capacity_ && p >= begin && p <= begin + length_) {
    const uintptr_t offset = p - begin;  // growing frees the block it points into
    Reserve(new_length);
    bytes = data_ + offset;
  } else {
    Reserve(new_length);
  }
  std::memmove(data_ + length_, bytes, count);
  length_ = new_length;
  data_[length_] = '\0';
  return *this;
}

CStreamString& CStreamString::operator+=(const CStreamString& other) {
  return Append(other.data_, other.length_);
}

CStreamString& CStreamString::operator+=(const char* text) { return AppendChars(text); }

CStreamString& CStreamString::operator+=(char c) {
  if (length_ + 3 > capacity_) return Append(&c, 1);
  data_[length_++] = c;
  data_[length_] = '\0';
  return *this;
}

CStreamString& CStreamString::AppendChars(const char* text) {
  if (text == nullptr) return *this;
  return Append(text, std::strlen(text));
}

CStreamString& CStreamString::Prepend(const char* text) {
  if (text == nullptr || *text == '\0') return *this;
  CStreamString result(text);  // text may point into this string
  result.Append(data_, length_);
  return *this = std::move(result);
}

void CStreamString::Delete(uint32_t from, uint32_t to) {
  if (to > length_) to = length_;
  if (from >= to) return;
  std::memmove(data_ + from, data_ + to, length_ - to + 1);
  length_ -= to - from;
}

uint32_t CStreamString::Cut(uint32_t from, uint32_t to, CStreamString& out) {
  if (to > length_) to = length_;
  if (from > to) from = to;
  CStreamString piece(data_ + from, to - from);
  Delete(from, to);
  const uint32_t rest = length_;
  out = std::move(piece);
  return rest;
}

void CStreamString::SetLength(int32_t n) {
  if (n >= 0) {
    Reserve(static_cast<uint32_t>(n));
    length_ = static_cast<uint32_t>(n);
  }
  data_[length_] = '\0';
}

char CStreamString::GetAt(int64_t i) const {
  return (i >= 0 && i < static_cast<int64_t>(length_)) ? data_[i] : '\0';
}

int32_t CStreamString::Find(char c) const {
  const void* hit = std::memchr(data_, c, length_);
  return hit == nullptr ? -1 : static_cast<int32_t>(static_cast<const char*>(hit) - data_);
}

int32_t CStreamString::FindNoCase(const char* text) const {
  const char* hit = StrCaseStr(data_, text);
  return hit == nullptr ? -1 : static_cast<int32_t>(hit - data_);
}

uint32_t CStreamString::MakeUpper() {
  for (uint32_t i = 0; i < length_; ++i)
    data_[i] = static_cast<char>(ToUpperAscii(static_cast<unsigned char>(data_[i])));
  return length_;
}

uint32_t CStreamString::MakeLower() {
  for (uint32_t i = 0; i < length_; ++i)
    data_[i] = static_cast<char>(ToLowerAscii(static_cast<unsigned char>(data_[i])));
  return length_;
}

bool CStreamString::LoadString(uint32_t id) {
  const char* text = platform::FindString(id);
  *this = text;
  return text != nullptr;
}

bool CStreamString::operator==(const char* text) const {
  return View() == std::string_view(text == nullptr ? "" : text);
}

void CStreamString::Open() { ResetToInline(); }

int CStreamString::PutChar(int c) {
  *this += static_cast<char>(c);
  return 0;
}

int CStreamString::Write(const void* buffer, size_t count) {
  Append(buffer, count);
  return 0;
}

int CStreamString::GetChar() {
  if (read_pos_ < length_) return static_cast<unsigned char>(data_[read_pos_++]);
  read_pos_ = length_ + 1;
  return kEnd;
}

void CStreamString::UngetChar(int c) {
  if (read_pos_ > 0 && read_pos_ <= length_) data_[--read_pos_] = static_cast<char>(c);
}
