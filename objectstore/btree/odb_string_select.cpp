/*
 * Decides whether text keys match objects or index entries, and moves such keys to and from a
 * stream. In both classes Match fetches the target's text, OdbCompareText orders it against the
 * key, CompareToC turns the sign into a match code, and OdbApplyOrderMask settles the answer from
 * that code and m_mask. The case flags sit in the shared m_flags word and steer each comparison.
 * The classes differ in storage: one keeps a heap copy and writes a fixed-width field, the other
 * keeps an inline buffer and writes a length-prefixed string.
 */
#include "objectstore/btree/odb_string_select.h"

#include <cstring>
#include <new>

#include "objectstore/objects/odb_class_info.h"
#include "objectstore/format/odb_exception.h"
#include "objectstore/btree/odb_key_entry.h"
#include "objectstore/objects/odb_persist.h"
#include "objectstore/objects/odb_ref_ptr.h"
#include "objectstore/streams/odb_stream.h"

namespace {

constexpr uint32_t kValueLabel = OdbFourCC("obj2");
// The value occupies this many bytes in the stream whatever its length. One byte goes to the
// terminator, so at most 255 characters survive a write and read.
constexpr size_t kStoredTextWidth = 256;

// Bytes outside A-Z pass unchanged: 'A' (65) becomes 97, but '[' (91) and bytes above 127 keep
// their values.
unsigned char Fold(unsigned char c, bool case_sensitive) {
  return (!case_sensitive && c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A'))
                                                   : c;
}

// The sign describes the target relative to the key: -1 means that the target's text sorts before
// the select's value.
int CompareToC(int cmp) {
  return cmp < 0 ? kOdbMatchBelow : cmp > 0 ? kOdbMatchAbove : kOdbMatchAccepted;
}

bool IsStringIndex(COdbPersist* node) {
  const int32_t id = node->GetClassID();
  return id == kOdbClassStringIndex || id == kOdbClassCIStringIndex;
}

bool IsNativeStringIndex(COdbPersist* node) {
  const int32_t id = node->GetClassID();
  return id == kOdbClassNativeStringIndex || id == kOdbClassCINativeStringIndex;
}

// The comparison result c when a text is missing (null).
int MissingText(const char* entry, const char* value) {
  // Null and empty count as the same text. Callers come here with at least one null pointer, so at
  // most one of these tests can succeed: a null entry against "abc" gives kOdbMatchBelow.
  if (value != nullptr && value[0] != 0) return kOdbMatchBelow;
  if (entry != nullptr && entry[0] != 0) return kOdbMatchAbove;
  return kOdbMatchAccepted;
}

void SetFlag(uint32_t& flags, uint32_t bit, bool on) { flags = on ? (flags | bit) : (flags & ~bit); }

}  // namespace

// The first differing byte decides, and length counts only when the common part is equal: "ab"
// against "abc" gives -1, "b" against "abc" gives 1. Explicit lengths let a caller pass text that
// has no terminator.
int OdbCompareText(const char* a, size_t a_length, const char* b, size_t b_length,
                   bool case_sensitive) {
  const size_t n = a_length < b_length ? a_length : b_length;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = Fold(static_cast<unsigned char>(a[i]), case_sensitive);
    const unsigned char y = Fold(static_cast<unsigned char>(b[i]), case_sensitive);
    if (x != y) return x < y ? -1 : 1;
  }
  return a_length == b_length ? 0 : a_length < b_length ? -1 : 1;
}

// ---------------------------------------------------------------------------
// COdbStringSelect

COdbStringSelect::COdbStringSelect(uint32_t field_tag, const char* text)
    : COdbTypeSelect(field_tag) {
  SetValue(text);
}

void COdbStringSelect::SetValue(const char* text) {
  // The old copy is freed before the new text is read, so the argument must not be the pointer
  // that GetValue returned. If the allocation fails, the select is left without a text, not with
  // its former one.
  m_text.reset();
  m_length = 0;
  if (text == nullptr || text[0] == 0) return;
  const size_t length = std::strlen(text);
  m_text.reset(new (std::nothrow) char[length + 1]);
  if (m_text == nullptr) ThrowMemoryException();
  std::memcpy(m_text.get(), text, length + 1);
  m_length = length;
}

void COdbStringSelect::SetCaseSensitive(bool on) { SetFlag(m_flags, kOdbSelectCaseSensitive, on); }
void COdbStringSelect::SetCaseFixed(bool on) { SetFlag(m_flags, kOdbSelectCaseFixed, on); }

uint32_t COdbStringSelect::GetFileLength(const COdbFileFormat* format) const {
  return COdbTypeSelect::GetFileLength(format) + static_cast<uint32_t>(kStoredTextWidth);
}

void COdbStringSelect::ReadObject(COdbStream& stream, uint32_t tag, uint32_t mask,
                                  uint32_t label) {
  COdbTypeSelect::ReadObject(stream, tag, mask, label);
  SetCaseSensitive(stream.ReadBool(OdbFourCC("csen")));
  SetCaseFixed(stream.ReadBool(OdbFourCC("ccon")));
  if (!HasNoValue()) {
    char field[kStoredTextWidth + 1] = {};
    stream.ReadText(field, kStoredTextWidth, kValueLabel);
    // SetValue needs a terminated string, so the last stored byte is overwritten with zero even if
    // the stream filled all 256.
    field[kStoredTextWidth - 1] = 0;
    SetValue(field);
  }
}

void COdbStringSelect::WriteObject(COdbStream& stream, uint32_t label) const {
  stream.BeginSelect(kOdbTypeText, *this, label);
  stream.WriteBool(IsCaseSensitive(), OdbFourCC("csen"));
  stream.WriteBool(IsCaseFixed(), OdbFourCC("ccon"));
  if (!MatchesAny()) {
    char field[kStoredTextWidth] = {};
    if (m_text != nullptr) {
      // The buffer starts zeroed and takes at most 255 bytes, which leaves the terminator and
      // padding in place. A text of 300 characters is stored as its first 255.
      std::memcpy(field, m_text.get(), m_length < kStoredTextWidth - 1 ? m_length
                                                                         : kStoredTextWidth - 1);
    }
    stream.WriteText(field, kStoredTextWidth, kValueLabel);
  }
  stream.EndObject();
}

// A negative entry_index means that the target is the object itself; otherwise it is a node and
// the index picks an entry. A select without a value starts from kOdbMatchAccepted and fetches
// nothing.
int COdbStringSelect::Match(COdbPersist* target, int entry_index, int* answer) {
  int c = kOdbMatchAccepted;
  if (!HasNoValue()) {
    const char* p = nullptr;
    if (target != nullptr) {
      if (entry_index >= 0) {
        target->GetEntryValue(entry_index, m_tag, kOdbTypeTextPointer, &p, sizeof p);
      } else {
        target->GetValue(m_tag, kOdbTypeTextPointer, &p, sizeof p);
      }
    }
    const char* value = m_text.get();
    if (p == nullptr || value == nullptr) {
      c = MissingText(p, value);
    } else if (entry_index >= 0 && IsStringIndex(target) &&
               strnlen(p, kOdbTextKeyWidth) == kOdbTextKeyWidth) {
      // A full 32-byte field: compare 32 characters, then the whole text.
      const size_t head = m_length < kOdbTextKeyWidth ? m_length : kOdbTextKeyWidth;
      // Cutting the key to 32 characters lets most of the work stay in the node. A 10-character
      // key equal to the start of the field gives 1 by length and loads no object; a 40-character
      // key with the same first 32 gives 0 and needs the whole text.
      int cmp = OdbCompareText(p, kOdbTextKeyWidth, value, head, IsCaseSensitive());
      if (cmp == 0) {
        COdbPersist* object = target->GetEntryObject(entry_index);
        const char* whole = nullptr;
        if (object != nullptr) {
          // The object is held until the comparison ends because the fetched pointer may refer to
          // memory inside it.
          COdbRefPtr<COdbPersist> hold(object);
          object->GetValue(m_tag, kOdbTypeTextPointer, &whole, sizeof whole);
          cmp = whole != nullptr
                    ? OdbCompareText(whole, std::strlen(whole), value, m_length, IsCaseSensitive())
                    : OdbCompareText(p, kOdbTextKeyWidth, value, m_length, IsCaseSensitive());
        } else {
          // Without the object, the 32 characters stand for the whole text, so a 40-character key
          // that begins with them sorts after the entry.
          cmp = OdbCompareText(p, kOdbTextKeyWidth, value, m_length, IsCaseSensitive());
        }
      }
      c = CompareToC(cmp);
    } else {
      const size_t p_length = entry_index >= 0 && IsStringIndex(target)
                                  ? strnlen(p, kOdbTextKeyWidth)
                                  : std::strlen(p);
      c = CompareToC(OdbCompareText(p, p_length, value, m_length, IsCaseSensitive()));
    }
  }
  const int result = OdbApplyOrderMask(c, m_mask);
  *answer = result;
  return result;
}

// ---------------------------------------------------------------------------
// COdbNativeStringSelect

COdbNativeStringSelect::COdbNativeStringSelect(uint32_t field_tag, const char* text)
    : COdbTypeSelect(field_tag) {
  SetValue(text);
}

void COdbNativeStringSelect::SetValue(const char* text) {
  // Clearing the whole buffer first keeps a terminator behind the copy, which never reaches the
  // last byte. Text that lies in this same buffer would be erased before it could be copied.
  std::memset(m_text, 0, sizeof m_text);
  if (text != nullptr) std::memcpy(m_text, text, strnlen(text, kOdbNativeTextSize - 1));
}

void COdbNativeStringSelect::SetCaseSensitive(bool on) {
  SetFlag(m_flags, kOdbSelectCaseSensitive, on);
}
void COdbNativeStringSelect::SetCaseFixed(bool on) { SetFlag(m_flags, kOdbSelectCaseFixed, on); }

uint32_t COdbNativeStringSelect::GetFileLength(const COdbFileFormat* format) const {
  return COdbTypeSelect::GetFileLength(format) + 255;
}

void COdbNativeStringSelect::ReadObject(COdbStream& stream, uint32_t tag, uint32_t mask,
                                        uint32_t label) {
  COdbTypeSelect::ReadObject(stream, tag, mask, label);
  SetCaseSensitive(stream.ReadBool(OdbFourCC("csen")));
  SetCaseFixed(stream.ReadBool(OdbFourCC("ccon")));
  std::memset(m_text, 0, sizeof m_text);
  if (!HasNoValue()) stream.ReadPString(m_text, 255, kValueLabel);
}

void COdbNativeStringSelect::WriteObject(COdbStream& stream, uint32_t label) const {
  stream.BeginSelect(kOdbTypeNativeText, *this, label);
  stream.WriteBool(IsCaseSensitive(), OdbFourCC("csen"));
  stream.WriteBool(IsCaseFixed(), OdbFourCC("ccon"));
  // What is written reads back whole: at most 254 characters.
  if (!MatchesAny()) stream.WritePString(m_text, strnlen(m_text, 254) + 1, kValueLabel);
  stream.EndObject();
}

int COdbNativeStringSelect::Match(COdbPersist* target, int entry_index, int* answer) {
  int c = kOdbMatchAccepted;
  if (!HasNoValue()) {
    char entry[kOdbNativeTextSize] = {};
    if (target != nullptr) {
      if (entry_index >= 0) {
        target->GetEntryValue(entry_index, m_tag, kOdbTypeNativeText, entry, sizeof entry);
      } else {
        target->GetValue(m_tag, kOdbTypeNativeText, entry, sizeof entry);
      }
    }
    // The length is taken with strlen below, so a fetch that filled the whole buffer must still
    // end in a zero. With a null target the buffer stays empty and compares as an empty text.
    entry[kOdbNativeTextSize - 1] = 0;
    size_t value_length = strnlen(m_text, kOdbNativeTextSize - 1);
    // Index entries keep 253 characters; compare what they can hold.
    if (entry_index >= 0 && IsNativeStringIndex(target) && value_length > kOdbNativeKeyMax) {
      // A 255-character key would otherwise sort after an entry holding its first 253 characters
      // and never match it. With the cut both sides have 253 characters and compare equal.
      value_length = kOdbNativeKeyMax;
    }
    c = CompareToC(
        OdbCompareText(entry, std::strlen(entry), m_text, value_length, IsCaseSensitive()));
  }
  const int result = OdbApplyOrderMask(c, m_mask);
  *answer = result;
  return result;
}

// Both factories return a blank select with no field tag and no text, which the caller owns and
// can fill through ReadObject.
COdbSelect* OdbNewStringSelect() { return new COdbStringSelect(kOdbTagNull, nullptr); }
COdbSelect* OdbNewNativeStringSelect() { return new COdbNativeStringSelect(kOdbTagNull, nullptr); }
