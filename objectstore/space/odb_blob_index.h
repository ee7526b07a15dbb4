// COdbBlobIndex is an index node whose 32 entries each pair a 32-bit key
// with a blob handle: the engine's page bodies are trees of such nodes (the
// sequence index derives from it and registers the class). In the file an
// entry is the key, then the handle's mark and length (12 bytes); the node
// always takes the space of 32 entries (392 bytes with 4-byte marks), and
// each entry's bytes have an extent of their own.
//
// Ownership: the node holds its entries' memory copies (the handles are made
// without the owns-memory bit, so that the plain copies by which the node
// moves entries never free twice) and frees those of the used entries when
// it goes. Each handle's owner is the node that holds it; moving an entry to
// another node re-links it (EntryPlaced).
//
// Store threads only, under the store lock, as every node.
#ifndef VT_OBJECTSTORE_SPACE_ODB_BLOB_INDEX_H_
#define VT_OBJECTSTORE_SPACE_ODB_BLOB_INDEX_H_

#include <cstdint>

#include "objectstore/space/odb_blob_handle.h"
#include "objectstore/btree/odb_node.h"

// One entry: a key (an object ID) and the bytes stored under it. Copies are
// plain (they share the memory copy).
struct OdbBlobEntry {
  OdbBlobEntry() { handle.SetOwnsMemory(false); }
  OdbBlobEntry(const OdbBlobEntry& other) : key(other.key) { handle.CopyFieldsFrom(other.handle); }
  OdbBlobEntry& operator=(const OdbBlobEntry& other) {
    key = other.key;
    handle.CopyFieldsFrom(other.handle);
    return *this;
  }

  int32_t key = 0;
  COdbBlobHandle handle;
};

class COdbBlobIndex : public COdbEntryNode<OdbBlobEntry> {
 public:
  explicit COdbBlobIndex(COdbPersist* parent = nullptr) : COdbEntryNode<OdbBlobEntry>(true, parent) {}
  // Frees the memory copies of the used entries.
  ~COdbBlobIndex() override;

  // The node part and room for 32 entries of id + mark + 4 bytes.
  uint32_t GetFileLength(const COdbFileFormat* format) const override;
  // The count, then the used entries. A bad count or handle is the store's
  // file error "~cps".
  void ReadObject(COdbStream& stream, uint32_t tag) override;
  void WriteObject(COdbStream& stream, uint32_t tag) override;
  // Every entry's Update, then the node; an entry whose bytes could not be
  // written (busy) leaves the node dirty.
  int Commit(COdbStream& stream, bool force, bool relocate, bool children) override;
  void AddToFile() override;
  void RemoveFromFile() override;
  bool Revert() override;
  bool IsPurgeable(size_t* bytes_needed) override;
  int Purge(size_t* bytes_needed) override;

  // The entry's bytes are dropped and their extent freed first.
  COdbNodeBase* RemoveEntry(int index) override;
  // Frees every entry's bytes (memory copy and extent) before emptying.
  void DiscardEntries() override;
  void EntryPlaced(int index) override;
  // Flag 0: a plain copy; otherwise the target gets a private copy of the
  // bytes (and file space of its own when the node is stored).
  void SetEntry(int index, const void* source, int flag) override;
  // For the current key tag: "ptr " answers the bytes (loaded), any other
  // type converts them from "blob"; "ID  " answers the key.
  bool GetEntryValue(int index, uint32_t tag, uint32_t type, void* out, size_t out_size) override;
  // The object whose ID is the key, in the member class of the index being
  // walked (borrowed: no reference for the caller).
  COdbPersist* GetEntryObject(int index) override;
  // The object's blob value for the current key tag becomes a new entry.
  COdbNodeBase* InsertObject(int index, COdbPersist* object) override;

  // Makes an entry {key, bytes} and inserts it at `position` (the node may
  // split), with the current class id set to this node's class. With copy
  // the bytes are copied; otherwise `bytes` is a malloc'd block that the
  // entry takes over. Answers the new root or null.
  COdbNodeBase* InsertData(int position, int32_t key, int32_t length, const void* bytes,
                           bool copy);
};

// The key-select function of blob index classes: "ncsp" answers 1 without a
// select or for a select on the current key tag, defers to MatchAndSelect
// for an AND select, and 0 otherwise.
intptr_t OdbBlobIndexKeySelect(uint32_t request, COdbSelect* select, COdbPersist* object);

#endif  // VT_OBJECTSTORE_SPACE_ODB_BLOB_INDEX_H_
