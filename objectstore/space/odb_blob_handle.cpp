// Blob handles. The memory copy is always a counted block: Adopt counts a
// caller's block in with ReserveBlobMemory, a load takes the stream's
// counted block as it is, and every drop gives the bytes back through
// OdbCountedFree. File space goes through the owner's store (AllocateSpace,
// FreeSpace, TakeExtent), which wraps the free list under its lock.
#include "objectstore/space/odb_blob_handle.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "foundation/store_context.h"
#include "objectstore/streams/odb_container_stream.h"
#include "objectstore/format/odb_exception.h"
#include "objectstore/format/odb_file_format.h"
#include "objectstore/format/odb_format.h"
#include "objectstore/objects/odb_memory.h"
#include "objectstore/objects/odb_persist.h"
#include "objectstore/objects/odb_save_value.h"
#include "objectstore/objects/odb_store_base.h"

namespace {

constexpr uint32_t kTagBlobMark = OdbFourCC("BBmk");
constexpr uint32_t kTagBlobLength = OdbFourCC("BBIn");
constexpr uint32_t kTagBlobBytes = OdbFourCC("blob");

// Sets a flag bit for a scope and puts the previous state back on every exit.
class FlagScope {
 public:
  FlagScope(uint8_t& flags, uint8_t bit) : m_flags(flags), m_bit(bit), m_was(flags & bit) {
    m_flags |= bit;
  }
  ~FlagScope() {
    // Only the scope that set the bit clears it. GetData called inside Update therefore leaves the
    // handle busy for the rest of the move.
    if (!m_was) m_flags &= static_cast<uint8_t>(~m_bit);
  }
  FlagScope(const FlagScope&) = delete;
  FlagScope& operator=(const FlagScope&) = delete;

 private:
  uint8_t& m_flags;
  uint8_t m_bit;
  uint8_t m_was;
};

// Holds the owner busy for a scope (nothing without an owner).
class OwnerBusy {
 public:
  // An owner that is already busy is left alone, so an inner scope cannot end the busy state of an
  // outer one.
  explicit OwnerBusy(COdbPersist* owner) : m_owner(owner), m_set(owner && !owner->IsBusy()) {
    if (m_set) m_owner->SetBusy();
  }
  ~OwnerBusy() {
    if (m_set) m_owner->ClearBusy();
  }
  OwnerBusy(const OwnerBusy&) = delete;
  OwnerBusy& operator=(const OwnerBusy&) = delete;

 private:
  COdbPersist* m_owner;
  bool m_set;
};

COdbStoreBase* RequireStore(COdbStoreBase* store) {
  if (store == nullptr) ThrowIfOSError(kOdbErrNoFormat);
  return store;
}

}  // namespace

// The count rises only once the bytes fit, so a throw leaves gOdbMemoryUsed without them and the
// caller still has its block to free.
void ReserveBlobMemory(size_t bytes) {
  // With a budget of 1000 and a reserve of 100 the limit starts at 900. At a use of 850, a request
  // for 100 makes 950: the stores are asked to purge although the budget itself is not exceeded,
  // so over is 0. If nothing is freed, the limit later rises to 1000 and the request fits.
  size_t limit = gOdbMemoryBudget > gOdbMemoryReserve ? gOdbMemoryBudget - gOdbMemoryReserve : 0;
  int fruitless = 0;
  while (gOdbMemoryUsed + bytes > limit) {
    // This is the use at the start of the pass. Purge measures against it when it decides that the
    // need is met, and the test below uses it to see whether the pass changed anything.
    gOdbMemorySnapshot = gOdbMemoryUsed;
    gOdbPurgeAttempts = static_cast<uint16_t>(fruitless);
    const size_t over = gOdbMemoryUsed + bytes > gOdbMemoryBudget
                            ? gOdbMemoryUsed + bytes - gOdbMemoryBudget
                            : 0;
    COdbStoreBase::PurgeAllStores(over);
    // The counter is not reset by a pass that frees something, so fruitless passes add up over the
    // whole call.
    if (gOdbMemoryUsed == gOdbMemorySnapshot) ++fruitless;
    if (fruitless >= kOdbPurgeAttemptsToFail) {
      gOdbPurgeAttempts = 0;
      ThrowMemoryException();
    }
    if (fruitless >= kOdbPurgeAttemptsForReserve) limit = gOdbMemoryBudget;
  }
  gOdbMemoryUsed += bytes;
}

COdbBlobHandle::COdbBlobHandle(COdbPersist* owner) : m_owner(owner) {}

COdbBlobHandle::COdbBlobHandle(const COdbBlobHandle& other)
    : m_owner(other.m_owner),
      m_flags(static_cast<uint8_t>(other.m_flags & (kOwnsMemory | kHold))) {
  // Loading the other's bytes changes only its cache, not its value.
  auto& source = const_cast<COdbBlobHandle&>(other);
  const uint8_t* bytes = source.GetData();
  // The copy has no mark yet, so its bytes count as new: Adopt marks the owner changed and, when
  // the owner is already stored, takes a separate extent for them.
  SetData(bytes, bytes != nullptr ? source.m_length : 0);
}

COdbBlobHandle::~COdbBlobHandle() {
  // Without the bit the block is left alone, because after CopyFieldsFrom another handle may hold
  // the same pointer.
  if (m_flags & kOwnsMemory) DropMemory();
}

uint32_t COdbBlobHandle::GetFileLength(const COdbFileFormat* format) {
  return static_cast<uint32_t>(OdbMarkSize(format ? format->mark_width : 4)) + kOdbLongSize;
}

COdbStoreBase* COdbBlobHandle::Store() const {
  return m_owner != nullptr ? m_owner->GetStore() : OdbCurrentStore();
}

void COdbBlobHandle::DropMemory() {
  if (m_data == nullptr) return;
  // The length tells how many bytes to count out, so m_length must still describe the block here.
  // Callers change it only after the drop.
  OdbCountedFree(m_data, static_cast<size_t>(m_length));
  m_data = nullptr;
}

void COdbBlobHandle::FreeMemory() { DropMemory(); }

void COdbBlobHandle::SetOwnsMemory(bool on) {
  m_flags = on ? (m_flags | kOwnsMemory) : (m_flags & static_cast<uint8_t>(~kOwnsMemory));
}

void COdbBlobHandle::CopyFieldsFrom(const COdbBlobHandle& other) {
  m_owner = other.m_owner;
  m_flags = other.m_flags;
  m_mark = other.m_mark;
  m_length = other.m_length;
  m_data = other.m_data;
}

void COdbBlobHandle::ForgetBytes() {
  m_flags &= static_cast<uint8_t>(kOwnsMemory | kHold);
  m_mark = 0;
  m_length = 0;
  m_data = nullptr;
}

void COdbBlobHandle::SetStoredExtent(uint32_t mark, int32_t length) {
  DropMemory();
  m_mark = mark;
  m_length = length;
  m_flags &= static_cast<uint8_t>(~(kDirty | kWriteSkipped));
}

void COdbBlobHandle::SetBusyForTesting(bool on) {
  m_flags = on ? (m_flags | kBusy) : (m_flags & static_cast<uint8_t>(~kBusy));
}

void COdbBlobHandle::Read(COdbStream& stream, uint32_t /*tag*/) {
  if (stream.IsStoreStream()) {
    const uint32_t mark = stream.ReadMark(kTagBlobMark);
    const uint32_t length = stream.ReadULong(kTagBlobLength);
    // The sum is made in 64 bits so that it cannot wrap. A mark of 0xFFFFFF00 with length 0x200
    // would come to 0x100 in 32 bits and pass the test against the stream's length.
    const uint64_t end = static_cast<uint64_t>(mark) + length;
    const bool good =
        length <= 0x7FFFFFFFu &&
        (mark == 0 ? length == 0
                   : (mark % kOdbGranule == 0 && mark >= kOdbHeaderSize && end <= stream.GetLength()));
    if (!good) ThrowOSError(kOdbErrCompat, "Bad blob extent!");
    SetStoredExtent(mark, static_cast<int32_t>(length));
    return;
  }
  const uint32_t length = stream.ReadULong(kTagBlobLength);
  if (length > 0x7FFFFFFFu) ThrowOSError(kOdbErrCompat, "Bad blob length!");
  uint8_t* block = nullptr;
  if (length != 0) {
    block = static_cast<uint8_t*>(malloc(length));
    if (block == nullptr) ThrowMemoryException();
    try {
      stream.ReadBytes(block, length, kTagBlobBytes);
    } catch (...) {
      // Until Adopt is called the block belongs to this function. Adopt frees it itself when the
      // memory reservation fails, so that call stays outside the try.
      free(block);
      throw;
    }
  }
  Adopt(block, static_cast<int32_t>(length));
}

void COdbBlobHandle::Write(COdbStream& stream, uint32_t /*tag*/) {
  if (!stream.IsStoreStream()) {
    // Bytes that are only on file are loaded here, since this kind of stream carries the bytes and
    // not their place. The dirty bit is left as it was.
    const uint8_t* bytes = GetData();
    const uint32_t length = bytes != nullptr ? static_cast<uint32_t>(m_length) : 0;
    stream.WriteULong(length, kTagBlobLength);
    if (length != 0) stream.WriteBytes(bytes, length, kTagBlobBytes);
    return;
  }
  // Bytes without a mark have no place in the file yet (a held handle): the
  // record says "none" rather than a length that no extent backs.
  stream.WriteMark(m_mark, kTagBlobMark);
  stream.WriteULong(m_mark != 0 ? static_cast<uint32_t>(m_length) : 0u, kTagBlobLength);
  if (!IsDirty() || m_data == nullptr || m_mark == 0) return;
  if (IsBusy()) {
    m_flags |= kWriteSkipped;
    return;
  }
  FlagScope busy(m_flags, kBusy);
  stream.WriteBlock(m_data, m_mark, static_cast<uint32_t>(m_length), kTagBlobBytes);
  // The bits are cleared only after WriteBlock has returned. If it throws, the bytes stay dirty
  // and can be written again.
  m_flags &= static_cast<uint8_t>(~(kDirty | kWriteSkipped));
}

bool COdbBlobHandle::FinishOwnerWrite() {
  if ((m_flags & kWriteSkipped) == 0) return false;
  // The skip is used up first, so one skipped write marks the owner again once. Bytes that are no
  // longer dirty need no further pass.
  m_flags &= static_cast<uint8_t>(~kWriteSkipped);
  if (m_owner == nullptr || !IsDirty()) return false;
  COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, OdbObjectStore(Store()));
  m_owner->SetDirty(kOdbChanged);
  return true;
}

const uint8_t* COdbBlobHandle::GetData() {
  // A mark with length 0, as Revert leaves it, has nothing to load, so the answer is null.
  if (m_data != nullptr || m_mark == 0 || m_length <= 0) return m_data;
  COdbStoreBase* store = RequireStore(Store());
  COdbContainerStream* stream = store->GetMainStream();
  if (stream == nullptr) ThrowIfOSError(kOdbErrNoFormat);
  OwnerBusy owner_busy(m_owner);
  // A purge reached during the load must not touch this handle; Purge leaves a busy one alone.
  FlagScope busy(m_flags, kBusy);
  uint32_t length = static_cast<uint32_t>(m_length);
  OdbBlockPtr block = stream->ReadBlock(m_mark, &length, kTagBlobBytes);
  // ReadBlock reports the number of bytes through length. A mismatch throws before m_data is set,
  // so the handle stays on file only.
  if (length != static_cast<uint32_t>(m_length)) ThrowOSError(kOdbErrCompat, "Blob read failed!");
  m_data = block.release();  // already counted by the stream
  return m_data;
}

const uint8_t* COdbBlobHandle::GetBytes() const {
  // Loading fills the cache only; the value is unchanged.
  return const_cast<COdbBlobHandle*>(this)->GetData();
}

void COdbBlobHandle::SetBytes(const void* bytes, uint32_t length) {
  if (length > 0x7FFFFFFFu) ThrowOSError(kOdbErrCompat, "Block too long!");
  SetData(bytes, static_cast<int32_t>(length));
}

void COdbBlobHandle::SetData(const void* data, int32_t length) {
  if (length < 0 || (length > 0 && data == nullptr)) length = 0;
  uint8_t* block = nullptr;
  if (length > 0) {
    // The new copy is complete before Adopt drops the old one, so data may point into this
    // handle's own bytes.
    block = static_cast<uint8_t*>(malloc(static_cast<size_t>(length)));
    if (block == nullptr) ThrowMemoryException();
    memcpy(block, data, static_cast<size_t>(length));
  }
  Adopt(block, length);
}

// The old copy goes first, then the fate of the extent is settled, then memory is reserved, and
// only then is the new block installed. The handle is busy throughout because the reservation can
// start a purge.
void COdbBlobHandle::Adopt(uint8_t* block, int32_t length) {
  if (length < 0 || block == nullptr) length = 0;
  FlagScope busy(m_flags, kBusy);
  if (m_data != nullptr && m_data != block) {
    DropMemory();
  } else if (m_data != nullptr) {
    // The caller handed back the block already held. It is counted out but not freed, since the
    // reservation below counts it in again with the new length. The min keeps the unsigned counter
    // from wrapping below zero.
    gOdbMemoryUsed -= std::min(gOdbMemoryUsed, static_cast<size_t>(m_length));
    m_data = nullptr;
  }
  bool kept = false;
  if (m_mark != 0) {
    // The exact lengths are compared, not the rounded extents: 100 bytes replaced by 100 keep
    // their mark, while 100 replaced by 104 give the extent back, although both round up to 104.
    if (m_length != 0 && length == m_length) {
      kept = true;  // rewritten in place
    } else {
      // A mark with length 0 holds no extent: only the mark goes.
      const uint32_t mark = std::exchange(m_mark, 0u);
      const int32_t old_length = std::exchange(m_length, 0);
      // Mark and length are already 0 here, so the handle no longer names the extent if FreeSpace
      // throws.
      if (old_length != 0) RequireStore(Store())->FreeSpace(mark, static_cast<uint32_t>(old_length));
      SetDirty(true);
    }
  }
  try {
    ReserveBlobMemory(static_cast<size_t>(length));
  } catch (...) {
    free(block);
    // With a kept extent the length stays, and GetData can load what is stored there. Otherwise
    // the handle ends up empty.
    m_length = kept ? m_length : 0;
    throw;
  }
  m_data = block;
  m_length = length;
  SetDirty(true);
  // Space is taken at once only for an owner that has its own mark. For an owner not yet in the
  // file, AddToFile does it later.
  if (!kept && length != 0 && m_mark == 0 && m_owner != nullptr && m_owner->GetMark() != 0) {
    m_mark = RequireStore(Store())->AllocateSpace(static_cast<uint32_t>(length));
  }
}

bool COdbBlobHandle::ReadBytes(int32_t offset, int32_t count, void* destination) {
  if (m_length <= 0 || offset < 0 || offset >= m_length) return false;
  // With 10 bytes, offset 8 and count 5, only 2 bytes are copied. The caller is not told of the
  // cut and must work it out from GetLength.
  if (count > m_length - offset) count = m_length - offset;
  if (count <= 0) return true;
  if (m_data != nullptr) {
    memcpy(destination, m_data + offset, static_cast<size_t>(count));
    return true;
  }
  if (m_mark == 0) return false;
  COdbContainerStream* stream = RequireStore(Store())->GetMainStream();
  if (stream == nullptr) ThrowIfOSError(kOdbErrNoFormat);
  OwnerBusy owner_busy(m_owner);
  struct RestoreMark {
    COdbContainerStream* stream;
    uint32_t saved;
    ~RestoreMark() {
      // The main stream's position is put back on every exit, also after a failed read. A saved
      // position at or past the physical length is not restored.
      if (saved < stream->GetPhysicalLength()) stream->SetMark(saved);
    }
  } restore{stream, stream->GetMark()};
  // The part is read straight into the caller's buffer, so no memory copy is made and the budget
  // is not touched.
  stream->SetMark(m_mark + static_cast<uint32_t>(offset));
  stream->ReadBytes(destination, static_cast<size_t>(count), kTagBlobBytes);
  return true;
}

void COdbBlobHandle::SetDirty(bool on) {
  if (!on) {
    // Cleaning concerns the handle alone. The owner keeps its own dirty state, which may have
    // other causes.
    m_flags &= static_cast<uint8_t>(~kDirty);
    return;
  }
  m_flags |= kDirty;
  // Marking the owner every time (it ignores a repeat) keeps bytes that
  // became dirty again after a skipped write from being forgotten.
  if (m_owner == nullptr) return;
  COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, OdbObjectStore(Store()));
  m_owner->SetDirty(kOdbChanged);
}

bool COdbBlobHandle::SetHoldFlag(bool on) {
  const bool was = IsHeld();
  m_flags = on ? (m_flags | kHold) : (m_flags & static_cast<uint8_t>(~kHold));
  return was;
}

void COdbBlobHandle::AddToFile() {
  if (IsHeld() || m_data == nullptr) return;
  OwnerBusy owner_busy(m_owner);
  if (m_mark == 0 && m_length > 0) {
    m_mark = RequireStore(Store())->AllocateSpace(static_cast<uint32_t>(m_length));
  }
  m_flags |= kDirty;
}

void COdbBlobHandle::RemoveFromFile() {
  if (IsHeld() || m_mark == 0) return;
  // The bytes are loaded while the mark still leads to them. Afterwards the memory copy is the
  // only one, and Purge keeps it because the mark is 0.
  GetData();
  const uint32_t mark = m_mark;
  RequireStore(Store())->FreeSpace(mark, static_cast<uint32_t>(m_length));
  m_mark = 0;
  m_flags |= kDirty;
}

bool COdbBlobHandle::Update(bool force, bool move_down) {
  if (IsBusy() || m_mark == 0 || (!IsDirty() && !force)) return false;
  if (force) {
    // Write puts out only bytes that are both in memory and dirty, so a forced write needs both.
    GetData();
    m_flags |= kDirty;
  }
  if (!move_down) return false;
  FlagScope busy(m_flags, kBusy);
  COdbStoreBase* store = RequireStore(Store());
  const uint32_t length = static_cast<uint32_t>(m_length);
  const uint32_t lower = store->TakeExtent(length, m_mark, false);
  // Without a lower extent the bytes stay where they are, and the next Write stores them at their
  // present mark.
  if (lower == 0) return false;
  GetData();  // the bytes must be in memory before their old place goes
  // If the bytes lie at 4096 and TakeExtent gives 1024, the mark becomes 1024 and the extent at
  // 4096 is freed. The dirty bit makes the next Write store the bytes at 1024, and the owner's
  // record must be written too because it holds the mark.
  const uint32_t old = std::exchange(m_mark, lower);
  store->FreeSpace(old, length);
  m_flags |= kDirty;
  return true;
}

bool COdbBlobHandle::Revert() {
  m_flags &= static_cast<uint8_t>(~(kDirty | kWriteSkipped));
  // Bytes without a mark exist only in memory, so they are kept and merely become clean.
  if (m_mark != 0) {
    DropMemory();
    m_length = 0;
  }
  return true;
}

void COdbBlobHandle::CopyBytes(COdbBlobHandle& other) {
  if (&other == this) return;
  const uint8_t* bytes = other.GetData();
  const int32_t length = bytes != nullptr ? other.m_length : 0;
  if (length != m_length) {
    SetData(bytes, length);
    return;
  }
  if (length == 0) return;
  // The lengths agree but there may be no block to copy into; SetData then makes one.
  if (GetData() == nullptr) {
    SetData(bytes, length);
    return;
  }
  // Block, mark and memory count all stay as they are, so only the dirty bit has to follow.
  memcpy(m_data, bytes, static_cast<size_t>(length));
  SetDirty(true);
}

bool COdbBlobHandle::Purge(size_t* bytes_needed) {
  // A copy without file space is the only copy of the bytes: it stays.
  if (m_data != nullptr && m_mark != 0 && (m_flags & (kHold | kDirty | kBusy)) == 0) {
    DropMemory();
    // With a snapshot of 5000 and a need of 600, the need becomes 0 once the use is down to 4400.
    if (bytes_needed != nullptr && gOdbMemoryUsed + *bytes_needed <= gOdbMemorySnapshot) {
      *bytes_needed = 0;
    }
  }
  return m_data == nullptr;
}

int COdbBlobHandle::Compare(COdbBlobHandle& other) {
  if (&other == this) return 0;
  // Both handles stay busy so that loading the second cannot purge the first and leave its pointer
  // dangling.
  FlagScope busy_this(m_flags, kBusy);
  FlagScope busy_other(other.m_flags, kBusy);
  const uint8_t* a = GetData();
  const uint8_t* b = other.GetData();
  const int32_t na = a != nullptr ? m_length : 0;
  const int32_t nb = b != nullptr ? other.m_length : 0;
  // Two empty handles give 0, an empty one against a filled one gives -1, and the reverse gives 1.
  if (na == 0 || nb == 0) return (na != 0) - (nb != 0);
  for (int32_t i = 0;; ++i) {
    // Positions past the end read as 0, which also ends the loop. The 2 bytes "ab" and 4 bytes
    // made of "ab", a 0 and "x" compare equal at index 2. Bytes are unsigned, so 0x80 ranks above
    // 0x7F.
    const int ca = i < na ? a[i] : 0;
    const int cb = i < nb ? b[i] : 0;
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
}

bool COdbBlobHandle::operator==(COdbBlobHandle& other) {
  if (&other == this) return true;
  GetData();
  other.GetData();
  // Equality also needs equal lengths, so it is stricter than a Compare result of 0.
  if (m_length != other.m_length) return false;
  return Compare(other) == 0;
}
