// Sequences: a byte stream of any length stored in an object as an index
// part whose nodes are COdbSequenceIndex nodes (class -27): blob-index
// leaves whose entries are the stream's blocks in order, each keyed by the
// byte offset where it starts (the first key 0, each next key the previous
// key plus its length). The engine stores every page body this way: the
// writer appends each block as it arrives, the reader walks the blocks.
//
// COdbSequenceCursor appends, positions and reads. It stands on one block
// (linked into the leaf's cursor list, so splits move it along) with an
// offset inside it; its byte position is the block's key plus the offset.
// The part is not owned and must outlive the cursor.
//
// Store threads only, under the store lock. Append takes the store's
// read/write lock exclusively and Seek shared; reads run under the caller's
// own locking. The current class id is -27 during every operation.
#ifndef VT_OBJECTSTORE_SPACE_ODB_SEQUENCE_H_
#define VT_OBJECTSTORE_SPACE_ODB_SEQUENCE_H_

#include <cstdint>
#include <memory>

#include "objectstore/space/odb_blob_index.h"
#include "objectstore/btree/odb_index_part.h"
#include "objectstore/btree/odb_node_cursor.h"

class COdbBlobHandle;

class COdbSequenceIndex final : public COdbBlobIndex {
 public:
  explicit COdbSequenceIndex(COdbPersist* parent = nullptr) : COdbBlobIndex(parent) {}
  static COdbPersist* Create();
  int32_t GetClassID() const override { return kOdbClassSequenceIndex; }
};

// Registers COdbSequenceIndex (-27) unless done already.
void OdbRegisterSequenceClasses();

class COdbSequenceCursor final : public COdbNodeCursor {
 public:
  // A cursor at the start of `part`'s sequence. With `copy`, appended bytes
  // are copied; otherwise each appended block is taken over.
  static std::unique_ptr<COdbSequenceCursor> New(COdbIndexPart* part, bool copy);
  ~COdbSequenceCursor() override;

  // The byte position (0 without blocks).
  int32_t GetPosition();
  int32_t GetBlockKey();
  int32_t GetBlockLength();
  // The block at the position (position 0: the first; otherwise the next
  // one), with the cursor moved to its end. Its hold bit is set so that it
  // is neither purged nor rewritten meanwhile; *was_held says whether it was
  // set before (the caller clears it when done, unless it was). Null when
  // no block is left.
  COdbBlobHandle* GetDataPointer(bool* was_held);
  // Copies up to `count` bytes from the position on, across blocks, and
  // moves past them; answers the number copied.
  int32_t ReadData(int32_t count, void* destination);
  // Moves to an absolute byte position, stopping at either end.
  void Seek(int32_t position);
  // Adds a block at the end and moves to its end. Commits the store when
  // the lock is held once and memory is over budget minus reserve.
  // REQUIRES: without copy, `bytes` is a block InsertData may take over.
  void Append(int32_t length, const void* bytes);
  // Back to the first block, offset 0.
  void Reset() override;

  int32_t GetOffset() const { return m_offset; }

 private:
  COdbSequenceCursor(COdbIndexPart* part, bool copy);
  OdbBlobEntry* Block();
  // Steps to the next or previous block; false at the end.
  bool NextBlock();
  bool PreviousBlock();
  // Past the end: on the last block at its end; before the start: on the
  // first at 0.
  void Normalise();
  class CScope;

  COdbIndexPart* m_part;
  bool m_copy;
  int32_t m_offset = 0;
  // 0 on a block, 1 past the end, 2 before the start, 3 no block.
  int m_where = 3;
};

#endif  // VT_OBJECTSTORE_SPACE_ODB_SEQUENCE_H_
