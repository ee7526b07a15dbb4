// Selects: small predicates that a search applies to stored objects, or to
// the entries of an index node, to decide whether an object is wanted and,
// when it is not, on which side of the wanted range it lies, so that index
// walks can descend a B-tree and stop early.
//
// Match(object or node, entry index, out answer) answers 2 accepted, 1 the
// object lies below (before) the accepted range, 4 above (after) it, or 0
// (class select only) not accepted with no direction. With entry index -1 the
// first argument is the object itself; with an index of 0 or more it is an
// index node and the select reads the entry through GetEntryValue and
// GetEntryObject (COdbPersist; the node classes fill them in). The out answer
// is the position of the entry with respect to the range the index serves,
// which differs from Match's own answer only for compound selects.
//
// This file holds the base, the structural selects (reverse, OR, AND, range,
// object, class) and the typed-key select base; the key selects (ID, long,
// unsigned long, short, string, native string) derive from COdbTypeSelect
// with their indexes. Selects are plain heap objects, not persistent; the
// owner deletes them: a compound select owns its sub-selects, a reverse
// select its inner select. A select record stored in a stream (a query's
// select) is written by WriteObject and read back by the stream's
// ReadSelect, which makes the select through its registered factory.
//
// Selects are used by store threads under the store lock.
#ifndef VT_OBJECTSTORE_BTREE_ODB_SELECT_H_
#define VT_OBJECTSTORE_BTREE_ODB_SELECT_H_

#include <cstdint>
#include <memory>

#include "objectstore/format/odb_format.h"
#include "objectstore/format/odb_four_cc.h"

class COdbFileFormat;
class COdbPersist;
class COdbStream;

// Match answers.
inline constexpr int kOdbMatchNone = 0;
inline constexpr int kOdbMatchBelow = 1;
inline constexpr int kOdbMatchAccepted = 2;
inline constexpr int kOdbMatchAbove = 4;

// Order mask bits: which comparison results are accepted.
inline constexpr uint32_t kOdbOrderBelow = 1;
inline constexpr uint32_t kOdbOrderEqual = 2;
inline constexpr uint32_t kOdbOrderAbove = 4;
inline constexpr uint32_t kOdbOrderAll = 7;

// Flag bits.
inline constexpr uint32_t kOdbSelectNoValue = 1;  // accepts every object
inline constexpr uint32_t kOdbSelectInit = 2;     // set at construction ("csen" of text selects)
inline constexpr uint32_t kOdbSelectCopied = 4;   // copied into a reverse select ("ccon")
inline constexpr uint32_t kOdbSelectOrdered = 8;  // compound: sub-selects may be reordered

// Select kinds (the four-character class kinds of the select registry).
inline constexpr uint32_t kOdbKindReverse = OdbFourCC("rvrs");
inline constexpr uint32_t kOdbKindOr = OdbFourCC("OR  ");
inline constexpr uint32_t kOdbKindAnd = OdbFourCC("AND ");
inline constexpr uint32_t kOdbKindRange = OdbFourCC("rang");
inline constexpr uint32_t kOdbKindObject = OdbFourCC("sobj");
inline constexpr uint32_t kOdbKindClass = OdbFourCC("scls");
inline constexpr uint32_t kOdbKindType = OdbFourCC("styp");

// The comparison rule shared by the key selects and the object select, and
// applied by OR and AND to their last answer: 2 when `mask` contains c;
// otherwise c when the mask contains 2; otherwise 4 when it contains 1, else
// 1.
constexpr int OdbApplyOrderMask(int c, uint32_t mask) {
  if (c != 0 && (mask & static_cast<uint32_t>(c)) != 0) return kOdbMatchAccepted;
  if ((mask & kOdbOrderEqual) != 0) return c;
  return (mask & kOdbOrderBelow) != 0 ? kOdbMatchAbove : kOdbMatchBelow;
}

class COdbSelect {
 public:
  // Tag 0, order mask 2, flags: bit 1 set.
  COdbSelect();
  virtual ~COdbSelect();
  COdbSelect(const COdbSelect&) = delete;
  COdbSelect& operator=(const COdbSelect&) = delete;

  // The bytes that the select's record takes in a stream; at least the
  // record WriteObject writes (a query sizes its file space with it).
  virtual uint32_t GetFileLength(const COdbFileFormat* format) const;
  // Reads the select's body from a select record whose head gave `tag` and
  // `mask`. Throws the store's file error for a damaged record.
  virtual void ReadObject(COdbStream& stream, uint32_t tag, uint32_t mask, uint32_t label);
  // Writes the select's whole record (head, frame, body); nothing for
  // selects that are never stored.
  virtual void WriteObject(COdbStream& stream, uint32_t label) const;
  // REQUIRES: `answer` is not null.
  virtual int Match(COdbPersist* object_or_node, int entry_index, int* answer) = 0;
  virtual COdbSelect* GetPrimary() { return this; }
  virtual uint32_t GetTag() const { return m_tag; }
  virtual int IsReverse() const { return 0; }

  uint32_t GetOrderMask() const { return m_mask; }
  void SetOrderMask(uint32_t mask) { m_mask = mask; }
  uint32_t GetFlags() const { return m_flags; }
  void SetFlags(uint32_t flags) { m_flags = flags; }
  bool HasNoValue() const { return (m_flags & kOdbSelectNoValue) != 0; }
  void SetNoValue(bool no_value);
  void SetTag(uint32_t tag) { m_tag = tag; }

 protected:
  uint32_t m_tag = 0;
  uint32_t m_mask = kOdbOrderEqual;
  uint32_t m_flags = kOdbSelectInit;
};

// Swaps the answers 1 and 4 of its inner select, so that a walk over an
// index runs the other way.
class COdbReverseSelect final : public COdbSelect {
 public:
  COdbReverseSelect();
  explicit COdbReverseSelect(std::unique_ptr<COdbSelect> inner);

  // Deletes the old inner select and takes `inner`, copying its flag bits
  // 0-2, order mask and tag (a null select is only stored).
  void SetInner(std::unique_ptr<COdbSelect> inner);
  COdbSelect* GetInner() const { return m_inner.get(); }

  uint32_t GetFileLength(const COdbFileFormat* format) const override;
  void ReadObject(COdbStream& stream, uint32_t tag, uint32_t mask, uint32_t label) override;
  void WriteObject(COdbStream& stream, uint32_t label) const override;
  // Without an inner select every object is accepted.
  int Match(COdbPersist* object_or_node, int entry_index, int* answer) override;
  int IsReverse() const override { return 1; }

 private:
  std::unique_ptr<COdbSelect> m_inner;
};

// Up to four sub-selects, owned; base of OR and AND.
class COdbCompoundSelect : public COdbSelect {
 public:
  ~COdbCompoundSelect() override;

  // Takes ownership. -1 or a position outside 0..count-1 appends; otherwise
  // the later sub-selects move up. A fifth sub-select raises the store's
  // file error ("~cps") and is deleted.
  void Insert(COdbSelect* select, int position = -1);
  // Takes a sub-select out (the last for -1) without deleting it; the later
  // ones move down. Answers it (the caller owns it), or null.
  COdbSelect* Remove(int position = -1);
  // Takes every sub-select out without deleting any (for a select whose
  // sub-selects are parts of itself).
  void RemoveAll();
  void Swap(int i, int j);
  int GetCount() const { return m_count; }
  COdbSelect* GetSubSelect(int i) const { return i >= 0 && i < m_count ? m_subs[i] : nullptr; }

  COdbSelect* GetPrimary() override;
  uint32_t GetFileLength(const COdbFileFormat* format) const override;
  // Reads as many sub-select records as the frame holds (at most four; more
  // is the store's file error), then the ordered flag.
  void ReadObject(COdbStream& stream, uint32_t tag, uint32_t mask, uint32_t label) override;
  void WriteObject(COdbStream& stream, uint32_t label) const override;

 protected:
  // The kind is the select's tag. The ordered flag is set; `first` (owned)
  // is inserted when given.
  COdbCompoundSelect(uint32_t kind, COdbSelect* first);

  int16_t m_count = 0;
  COdbSelect* m_subs[kOdbMaxSubSelects] = {};
};

// Accepts when any sub-select accepts.
class COdbOrSelect final : public COdbCompoundSelect {
 public:
  explicit COdbOrSelect(COdbSelect* first = nullptr) : COdbCompoundSelect(kOdbKindOr, first) {}
  // Asks the sub-selects in order until one answers 2; the out answer is the
  // first sub-select's (unwritten without sub-selects); the last answer (0
  // without sub-selects) goes through the comparison rule with this mask.
  int Match(COdbPersist* object_or_node, int entry_index, int* answer) override;
};

// Accepts when every sub-select accepts.
class COdbAndSelect : public COdbCompoundSelect {
 public:
  explicit COdbAndSelect(COdbSelect* first = nullptr) : COdbCompoundSelect(kOdbKindAnd, first) {}
  // Asks the sub-selects in order while they answer 2; the out answer is
  // that of the last one asked among the first wanted-score ones (0 counts
  // as 1); the last answer (2 without sub-selects) goes through the
  // comparison rule with this mask.
  int Match(COdbPersist* object_or_node, int entry_index, int* answer) override;

  // How many leading sub-selects an index key serves.
  uint16_t GetWantedScore() const { return m_wanted; }
  void SetWantedScore(uint16_t score) { m_wanted = score; }

 private:
  uint16_t m_wanted = 0;
};

// An AND of a low select (given order mask 6, equal or above) and a high
// select (mask 3, below or equal). Stored and read back as an AND.
class COdbRangeSelect final : public COdbAndSelect {
 public:
  // Takes ownership of both.
  COdbRangeSelect(COdbSelect* low, COdbSelect* high);
};

// Compares object addresses: equal 2, lower 1, higher 4, then the
// comparison rule. Holds no reference. Never stored.
class COdbObjectSelect final : public COdbSelect {
 public:
  explicit COdbObjectSelect(COdbPersist* object);
  int Match(COdbPersist* object_or_node, int entry_index, int* answer) override;
  // The object, with a reference added for the caller.
  COdbPersist* GetObject() const;

 private:
  COdbPersist* m_object;
};

// Accepts objects of one class (with subclasses: or of a class derived from
// it); any other object answers 0. The order mask is not used. Never stored.
class COdbClassSelect final : public COdbSelect {
 public:
  COdbClassSelect(int32_t class_id, bool with_subclasses);
  int Match(COdbPersist* object_or_node, int entry_index, int* answer) override;
  int32_t GetClassID() const { return m_classId; }

 private:
  int32_t m_classId;
  bool m_withSubclasses;
};

// Base of the typed key selects: the tag is the field tested. A key select
// writes its record as BeginSelect(kind, *this, label), then its value only
// when MatchesAny() is false, then EndObject; it reads its value only when
// HasNoValue() is false after this class's ReadObject. (The matches-any flag
// decides both ways, so a stored select with order mask 7 and a value reads
// back as a select without value, which accepts the same objects.)
class COdbTypeSelect : public COdbSelect {
 public:
  explicit COdbTypeSelect(uint32_t field_tag);
  // True when the select has no value or its order mask accepts all.
  bool MatchesAny() const { return HasNoValue() || m_mask == kOdbOrderAll; }
  uint32_t GetFileLength(const COdbFileFormat* format) const override;
  // Stores tag and mask, then reads the matches-any flag ("mach") into the
  // no-value flag.
  void ReadObject(COdbStream& stream, uint32_t tag, uint32_t mask, uint32_t label) override;
};

// Factories of the registered structural kinds ("rang" makes an AND).
COdbSelect* OdbNewReverseSelect();
COdbSelect* OdbNewOrSelect();
COdbSelect* OdbNewAndSelect();
COdbSelect* OdbNewClassSelect();

#endif  // VT_OBJECTSTORE_BTREE_ODB_SELECT_H_
