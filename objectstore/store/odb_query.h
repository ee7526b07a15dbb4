// COdbQuery (class -9) remembers a select over a class and keeps the
// objects that the select accepts in up to four index parts embedded in
// itself, each ordered by a different key. The store makes a temporary
// query when a walk must be ordered by a key for which the class has no
// index (COdbObjectStore::SelectObjects); a query can also be stored like
// any object, its record holding the parts and the select.
//
// Ownership: the query deletes its select when it owns it. A copy gets a
// select of its own (made from the other's record), so every select is
// deleted exactly once. The parts' trees are held as in odb_index_part.h.
//
// Store threads only, under the store lock.
#ifndef VT_OBJECTSTORE_STORE_ODB_QUERY_H_
#define VT_OBJECTSTORE_STORE_ODB_QUERY_H_

#include <cstdint>
#include <memory>

#include "objectstore/btree/odb_index_part.h"
#include "objectstore/archive/odb_archive_persist.h"

class COdbPartCursor;
class COdbSelect;

inline constexpr int kOdbQueryMaxParts = 4;

class COdbQuery final : public COdbPersistMFC {
 public:
  // With `owns`, the query deletes `select`.
  COdbQuery(int32_t class_id, bool deep, COdbSelect* select, bool owns);
  ~COdbQuery() override;
  // The factory's query: class 1, deep, no select.
  static COdbPersist* Create();

  int32_t GetClassID() const override { return kOdbClassQuery; }
  // 108 bytes in format 0x500 without a select.
  uint32_t GetFileLength(const COdbFileFormat* format) const override;
  void ReadObject(COdbStream& stream, uint32_t tag) override;
  void WriteObject(COdbStream& stream, uint32_t tag) override;
  int Commit(COdbStream& stream, bool force, bool relocate, bool children) override;
  void AddToFile() override;
  void RemoveFromFile() override;
  bool Revert() override;
  void CopyFrom(const COdbPersist& other) override;
  intptr_t Apply(OdbApplyFunction function, intptr_t a, intptr_t b, intptr_t c) override;
  int ReplaceChild(COdbPersist* old_child, COdbPersist* new_child) override;
  void ReleaseChild(COdbPersist* child) override;
  uint32_t Resize(const COdbFileFormat* old_format, const COdbFileFormat* new_format) override;
  bool IsPurgeable(size_t* bytes_needed) override;
  int Purge(size_t* bytes_needed) override;

  // The next part gets the node class and key; a fifth is refused (the
  // store's "prot" error).
  void AddIndex(int32_t node_class, uint32_t key_tag);
  // Empties the parts and fills them with every object of the class (and
  // its subclasses when deep) that the select accepts. Answers the walk's
  // answer.
  intptr_t Fill();
  // A cursor over the first part whose node class serves `select` (else
  // part 0); null without parts. The query must outlive it.
  std::unique_ptr<COdbPartCursor> NewCursor(COdbSelect* select, int direction);
  // Empties the parts; a different select replaces the old one (deleted
  // when owned).
  void SetSelect(COdbSelect* select, bool owns);

  COdbSelect* GetSelect() const { return m_select; }
  int GetPartCount() const { return m_partCount; }
  COdbIndexPart& Part(int i) { return m_parts[i]; }
  int32_t GetQueryClass() const { return m_classId; }
  bool IsDeep() const { return m_deep; }

 private:
  void EmptyParts();

  bool m_deep;
  bool m_ownsSelect = false;
  uint16_t m_partCount = 0;
  COdbSelect* m_select = nullptr;
  int32_t m_classId;
  int32_t m_memberLocationId = 0;
  COdbIndexPart m_parts[kOdbQueryMaxParts];
};

// Registers COdbQuery (-9) unless done already.
void OdbRegisterQueryClass();

#endif  // VT_OBJECTSTORE_STORE_ODB_QUERY_H_
