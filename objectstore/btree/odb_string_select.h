// The text key selects. COdbStringSelect ("text") keeps its own heap copy
// of the text (none for an empty text); COdbNativeStringSelect ("TEXT")
// keeps at most 255 characters inside itself. Flag bit 1 ("csen") compares
// case-sensitively (set at construction); flag bit 2 ("ccon") says that the
// maker fixed the case rule, so an index may not change it. Comparison is
// by unsigned bytes, folding only A-Z to a-z when "csen" is clear (never by
// locale).
//
// Against an entry of a string index, whose field keeps 32 characters and
// has no terminator when full, a string select compares the 32 characters
// and settles a tie from the object's whole text. Against an entry of a
// native-string index, whose keys keep 253 characters, a native select
// compares its first 253 characters.
//
// Plain heap objects owned by their maker; store threads only.
#ifndef VT_OBJECTSTORE_BTREE_ODB_STRING_SELECT_H_
#define VT_OBJECTSTORE_BTREE_ODB_STRING_SELECT_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "objectstore/btree/odb_select.h"
#include "objectstore/format/odb_value.h"

inline constexpr uint32_t kOdbSelectCaseSensitive = kOdbSelectInit;  // "csen"
inline constexpr uint32_t kOdbSelectCaseFixed = kOdbSelectCopied;    // "ccon"

// -1, 0 or 1 as `a` sorts before, equal to or after `b` (unsigned bytes,
// A-Z folded to a-z unless case-sensitive).
int OdbCompareText(const char* a, size_t a_length, const char* b, size_t b_length,
                   bool case_sensitive);

class COdbStringSelect final : public COdbTypeSelect {
 public:
  COdbStringSelect(uint32_t field_tag, const char* text);

  // Replaces the copy; a null or empty text leaves none. Throws the memory
  // exception when the copy cannot be made.
  void SetValue(const char* text);
  // The text, or null without a copy.
  const char* GetValue() const { return m_text.get(); }
  bool IsCaseSensitive() const { return (m_flags & kOdbSelectCaseSensitive) != 0; }
  void SetCaseSensitive(bool on);
  bool IsCaseFixed() const { return (m_flags & kOdbSelectCaseFixed) != 0; }
  void SetCaseFixed(bool on);

  uint32_t GetFileLength(const COdbFileFormat* format) const override;
  void ReadObject(COdbStream& stream, uint32_t tag, uint32_t mask, uint32_t label) override;
  void WriteObject(COdbStream& stream, uint32_t label) const override;
  int Match(COdbPersist* object_or_node, int entry_index, int* answer) override;

 private:
  std::unique_ptr<char[]> m_text;
  size_t m_length = 0;
};

class COdbNativeStringSelect final : public COdbTypeSelect {
 public:
  COdbNativeStringSelect(uint32_t field_tag, const char* text);

  // Copies at most 255 characters.
  void SetValue(const char* text);
  const char* GetValue() const { return m_text; }
  bool IsCaseSensitive() const { return (m_flags & kOdbSelectCaseSensitive) != 0; }
  void SetCaseSensitive(bool on);
  bool IsCaseFixed() const { return (m_flags & kOdbSelectCaseFixed) != 0; }
  void SetCaseFixed(bool on);

  uint32_t GetFileLength(const COdbFileFormat* format) const override;
  // The stored value keeps at most 254 characters.
  void ReadObject(COdbStream& stream, uint32_t tag, uint32_t mask, uint32_t label) override;
  void WriteObject(COdbStream& stream, uint32_t label) const override;
  int Match(COdbPersist* object_or_node, int entry_index, int* answer) override;

 private:
  char m_text[kOdbNativeTextSize] = {};
};

COdbSelect* OdbNewStringSelect();
COdbSelect* OdbNewNativeStringSelect();

#endif  // VT_OBJECTSTORE_BTREE_ODB_STRING_SELECT_H_
