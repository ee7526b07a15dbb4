// COdbPartMgr (class 10) is the plain stored object that owns one index
// part: its record is the persistent header followed by the part's
// descriptor (tag "part"). Every persistence operation is extended with the
// part's: the part is committed before the record (a moved root changes the
// descriptor), added to the file after the object and removed before it,
// unloaded before a revert, purged first. COdbSequence (class -30) is
// registered with the same factory and never made.
//
// Store threads only, under the store lock.
#ifndef VT_OBJECTSTORE_BTREE_ODB_PART_MANAGER_H_
#define VT_OBJECTSTORE_BTREE_ODB_PART_MANAGER_H_

#include <cstdint>

#include "objectstore/btree/odb_index_part.h"
#include "objectstore/archive/odb_archive_persist.h"

class COdbPartMgr : public COdbPersistMFC {
 public:
  COdbPartMgr(int32_t node_class, uint32_t key_tag, int32_t member_class, bool duplicates = false,
              bool arrival_order = false);
  // The factory's part: node class 11 (ID lists), key "null", members of
  // any class. The caller owns the reference.
  static COdbPersist* Create();

  int32_t GetClassID() const override { return kOdbClassPartMgr; }
  uint32_t GetFileLength(const COdbFileFormat* format) const override;
  void ReadObject(COdbStream& stream, uint32_t tag) override;
  void WriteObject(COdbStream& stream, uint32_t tag) override;
  int Commit(COdbStream& stream, bool force, bool relocate, bool children) override;
  void AddToFile() override;
  void RemoveFromFile() override;
  bool Revert() override;
  void SetID(int32_t id) override;
  void CopyFrom(const COdbPersist& other) override;
  uint32_t Resize(const COdbFileFormat* old_format, const COdbFileFormat* new_format) override;
  int Purge(size_t* bytes_needed) override;
  bool GetValue(uint32_t tag, uint32_t type, void* out, size_t out_size) override;
  intptr_t Apply(OdbApplyFunction function, intptr_t a, intptr_t b, intptr_t c) override;
  int ReplaceChild(COdbPersist* old_child, COdbPersist* new_child) override;
  void ReleaseChild(COdbPersist* child) override;

  COdbIndexPart& Part() { return m_part; }

 private:
  COdbIndexPart m_part;
};

// Registers COdbPartMgr (10) and COdbSequence (-30) unless done already.
void OdbRegisterPartManagerClasses();

#endif  // VT_OBJECTSTORE_BTREE_ODB_PART_MANAGER_H_
