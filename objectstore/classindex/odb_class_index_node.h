// COdbClass, the leaf node of a store's class index: one entry per class
// that has (or had) objects in the store, keyed by class id. An entry counts
// the class's own objects, holds the root of its subclass list (COdbSubclass,
// odb_subclass_list.h) and up to six index descriptors, each naming the node
// class, key tag and defining class of one index of the class and the root
// of its tree. Descriptor 0 is the class's identifier index. A descriptor
// whose defining class is another class is inherited: its objects live in
// the defining class's tree and its own root stays empty.
//
// Ownership: the node holds one reference to every loaded root of its
// entries and is their parent; the roots' object IDs are their node class
// (descriptor trees) or the owning class id (subclass lists). Entry moves
// (SetEntry/ReleaseEntry) hand the references over without counting. The
// container references are resolved lazily and held with one reference each.
//
// The entry record depends on the file format (see EntryLength below); an
// entry read with impossible counts is the store's file error ("~cps").
//
// Store threads only, under the store lock; callers hold the store's
// read/write lock.
#ifndef VT_OBJECTSTORE_CLASSINDEX_ODB_CLASS_INDEX_NODE_H_
#define VT_OBJECTSTORE_CLASSINDEX_ODB_CLASS_INDEX_NODE_H_

#include <cstdint>

#include "objectstore/btree/odb_node.h"
#include "objectstore/objects/odb_swizzler.h"

class COdbFileFormat;

inline constexpr int kOdbClassNodeCapacity = 16;
inline constexpr int16_t kOdbUseCountUnknown = -1;

// One index of a class entry.
struct OdbClassIndexDescriptor {
  int32_t index_class = 0;
  int32_t defining_class = 0;
  uint32_t root_mark = 0;
  COdbNodeBase* root = nullptr;  // loaded root, one reference
  uint32_t key_tag = kOdbTagNull;
  int16_t use_count = kOdbUseCountUnknown;
  uint32_t rebuild = 0;  // non-zero: the tree must be rebuilt; not used meanwhile
};

struct OdbClassEntry {
  OdbClassEntry() = default;
  OdbClassEntry(const OdbClassEntry&) = delete;
  OdbClassEntry& operator=(const OdbClassEntry&) = delete;

  int32_t class_id = 0;
  int32_t object_count = 0;
  uint32_t clear_at_open = 0;
  COdbSwizzler member_container;
  COdbSwizzler default_container;
  uint8_t subclass_count = 0;
  uint32_t subclass_mark = 0;
  COdbNodeBase* subclass_root = nullptr;  // loaded root, one reference
  uint8_t index_count = 0;
  OdbClassIndexDescriptor descriptors[kOdbMaxIndexDescriptors];
  uint32_t reserved_mark = 0;
  COdbPersist* reserved_object = nullptr;
};

class COdbClass final : public COdbNode {
 public:
  COdbClass();
  ~COdbClass() override;

  // The registered factory (count 0).
  static COdbPersist* Make();
  // A new empty leaf with file space; the caller owns its reference.
  static COdbClass* Create();

  // Record lengths in `format` (all four widths taken from it).
  static uint32_t EntryLength(const COdbFileFormat* format);
  static uint32_t DescriptorLength(const COdbFileFormat* format);

  // --- COdbPersist / node overrides ---
  int32_t GetClassID() const override { return kOdbClassClass; }
  COdbStoreBase* GetStore() override { return m_store; }
  uint32_t GetFileLength(const COdbFileFormat* format) const override;
  int Commit(COdbStream& stream, bool force, bool relocate, bool children) override;
  void ReadObject(COdbStream& stream, uint32_t tag) override;
  void WriteObject(COdbStream& stream, uint32_t tag) override;
  intptr_t Apply(OdbApplyFunction function, intptr_t a, intptr_t b, intptr_t c) override;
  void ReleaseChild(COdbPersist* child) override;
  void ReleaseEntry(int index) override;
  int ReplaceChild(COdbPersist* old_child, COdbPersist* new_child) override;
  bool Revert() override;
  // -84 when `new_format` is older than 0x301 and an entry holds an
  // inherited descriptor, or when it holds more descriptors than the format
  // has room for.
  uint32_t Resize(const COdbFileFormat* old_format, const COdbFileFormat* new_format) override;
  int Purge(size_t* bytes_needed) override;
  void* EntryAddress(int index) override { return &m_entries[index]; }
  bool GetEntryValue(int index, uint32_t tag, uint32_t type, void* out, size_t size) override;
  int GetCapacity() const override;
  int ClearTransient(int force) override;
  void EntryPlaced(int index) override;
  // `source` is an OdbClassEntry; loaded roots change hands uncounted.
  void SetEntry(int index, const void* source, int flag) override;

  // --- Entry helpers (entry and descriptor are indexes) ---
  OdbClassEntry& Entry(int index) { return m_entries[index]; }
  // The descriptor's loaded root, loaded or (with `create`) made once; null
  // when the descriptor has no tree. No reference for the caller.
  COdbNodeBase* GetIndexRoot(int entry, int descriptor, bool create);
  // Installs a root a tree operation answered; an empty root is discarded
  // unless `keep_empty`.
  void SetIndexRoot(int entry, int descriptor, COdbNodeBase* root, bool keep_empty);
  // The first descriptor with both, or -1.
  int FindIndexDescriptor(int entry, int32_t index_class, uint32_t key_tag);
  int16_t GetUseCount(int entry, int descriptor);
  void CountUses(int entry);
  // The subclass list's loaded root, loaded once; null without a list.
  COdbNodeBase* GetSubclassRoot(int entry);
  void AddSubclass(int entry, int32_t class_id);
  void SetSubclassRoot(int entry, COdbNodeBase* root);
  // Discards the tree of a descriptor (the free-node walk, the root's space
  // given back, the tree released); the descriptor keeps no root.
  void DiscardIndexTree(int entry, int descriptor);

 private:
  void ReleaseEntryRoots(OdbClassEntry& entry);
  // Copies a container reference, resolving the source when needed.
  void CopyContainer(COdbSwizzler& destination, COdbSwizzler& source, bool add_reference);

  OdbClassEntry m_entries[kOdbClassNodeCapacity];
  COdbStoreBase* m_store;
};

// The free-node walk applied to every node of a tree that is discarded:
// non-root nodes leave their parent, give back their space and are
// released. Answers 0.
intptr_t OdbFreeNodeWalk(COdbPersist* object, intptr_t a, intptr_t b, intptr_t c);
// Discards the whole tree of `root` (which the caller's reference keeps):
// the walk, then the root's own space. The caller releases the root.
void OdbDiscardTree(COdbNodeBase* root, int32_t node_class);

// Registers COdbClass (3) and COdbSubclass (4) unless done already.
void OdbRegisterClassIndexClasses();

#endif  // VT_OBJECTSTORE_CLASSINDEX_ODB_CLASS_INDEX_NODE_H_
