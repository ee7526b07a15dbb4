// Persistent objects: the header fields, their record, file space and dirty
// state, the parts and the counted allocation.
//
// Lifetimes: an object is made with one reference (its creator's), gets
// space and an ID by AddToFile (state new), is written by Commit, and leaves
// memory when its last reference goes: by ReleaseRef, a purge or its holder.
// Every change of its dirty state goes to its store (SetDirtyState), which
// owns the bits; SetDirty itself never sets them.
#include "objectstore/objects/odb_persist.h"

#include <cstring>

#include "objectstore/objects/odb_class_info.h"
#include "objectstore/streams/odb_container_stream.h"
#include "objectstore/format/odb_exception.h"
#include "objectstore/format/odb_file_format.h"
#include "objectstore/format/odb_format.h"
#include "objectstore/objects/odb_memory.h"
#include "objectstore/objects/odb_ref_ptr.h"
#include "objectstore/objects/odb_save_value.h"
#include "objectstore/btree/odb_select.h"
#include "objectstore/objects/odb_store_base.h"
#include "objectstore/format/odb_value.h"

namespace {

// Null means the system clock; only version mode -2 reads the time.
time_t (*gClock)() = nullptr;

time_t Now() { return gClock ? gClock() : time(nullptr); }

struct PartInfo {
  uint32_t tag;
  const char* name;
  uint32_t type;
};

// The position in this table is the index that GetPartTag answers, so reordering it renumbers the
// parts. It must fill kOdbPersistPartCount entries: a longer list does not compile, but a shorter
// one does and leaves entries with tag 0 and a null name.
constexpr PartInfo kParts[kOdbPersistPartCount] = {
    {kOdbTagID, "fID", kOdbTypeLong},
    {OdbFourCC("NPlf"), "fLeaf", kOdbTypeBool},
    {OdbFourCC("NPrt"), "fRoot", kOdbTypeBool},
    {OdbFourCC("NPtm"), "fTemporary", kOdbTypeBool},
    {OdbFourCC("NPlo"), "fLocal", kOdbTypeBool},
    {OdbFourCC("NPbz"), "fBusy", kOdbTypeBool},
    {OdbFourCC("NPb1"), "fBool1", kOdbTypeBool},
    {OdbFourCC("NPb2"), "fBool2", kOdbTypeBool},
    {OdbFourCC("NPb3"), "fBool3", kOdbTypeBool},
    {OdbFourCC("NPdy"), "fDirty", kOdbTypeShort},
    {OdbFourCC("NPvr"), "fVersion", kOdbTypeLong},
    {OdbFourCC("mard"), "fMark", kOdbTypeULong},
    {OdbFourCC("NPrc"), "fRefCnt", kOdbTypeShort},
    {OdbFourCC("NPpr"), "fParent", kOdbTypePointer},
};

const PartInfo* FindPart(uint32_t tag) {
  for (const PartInfo& p : kParts) {
    if (p.tag == tag) return &p;
  }
  return nullptr;
}

// Clears the busy bit on every exit of the scope that set it.
class BusyScope {
 public:
  // Only the outermost scope sets and clears the bit. A nested scope finds the object busy, keeps
  // m_set false and leaves the bit to its owner.
  explicit BusyScope(COdbPersist* object) : m_object(object), m_set(!object->IsBusy()) {
    if (m_set) m_object->SetBusy();
  }
  ~BusyScope() {
    if (m_set) m_object->ClearBusy();
  }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  COdbPersist* m_object;
  bool m_set;
};

}  // namespace

bool OdbKeepsVersions(const COdbFileFormat* format) {
  return format == nullptr || format->keeps_versions;
}

COdbPersist::COdbPersist() = default;

COdbPersist::~COdbPersist() { m_parent = nullptr; }

void* COdbPersist::operator new(size_t size) { return OdbCountedAlloc(size); }

// The destructor is virtual, so the size passed here is that of the object's real class, the same
// number operator new counted. That keeps gOdbMemoryUsed balanced for subclasses too.
void COdbPersist::operator delete(void* block, size_t size) { OdbCountedFree(block, size); }

void COdbPersist::SetClockForTesting(time_t (*clock)()) { gClock = clock; }

COdbPersist* COdbPersist::Clone() {
  // The copy stays out of the file. With mark 0, CopyFrom's SetID only sets the field and its
  // change report is dropped by SetDirty, so no index or change set hears of the copy.
  COdbPersist* copy = NewSameClass(false);
  if (copy != nullptr) copy->CopyFrom(*this);
  return copy;
}

COdbStoreBase* COdbPersist::GetStore() {
  // The question climbs the parent chain until an object without a parent, or an override, answers
  // it.
  return m_parent != nullptr ? m_parent->GetStore() : OdbCurrentStore();
}

uint32_t COdbPersist::GetFileLength(const COdbFileFormat* format) const {
  return OdbPersistRecordLength(OdbKeepsVersions(format));
}

uint32_t COdbPersist::GetPartTag(int* index) const {
  // A subclass calls this first and goes on with what is left in *index: 16 comes back as 2, the
  // subclass's third part.
  if (*index >= 0 && *index < kOdbPersistPartCount) return kParts[*index].tag;
  *index -= kOdbPersistPartCount;
  return kOdbTagNull;
}

bool COdbPersist::GetPartName(uint32_t tag, char* name, size_t capacity) const {
  const PartInfo* part = FindPart(tag);
  if (part == nullptr || capacity == 0) return false;
  // A name that does not fit is cut, and still ends in a null byte: with capacity 4, "fLeaf"
  // becomes "fLe".
  const size_t n = std::min(strlen(part->name), capacity - 1);
  memcpy(name, part->name, n);
  name[n] = '\0';
  return true;
}

uint32_t COdbPersist::GetPartType(uint32_t tag) const {
  const PartInfo* part = FindPart(tag);
  return part ? part->type : kOdbTagNull;
}

std::unique_ptr<COdbSelect> COdbPersist::MakeKey() {
  COdbPersistClassInfo* info = COdbPersistClassInfo::FromID(GetClassID());
  if (info == nullptr || info->GetIndexCount() == 0) return nullptr;
  // Descriptor 0 is the class's first index. The key comes from the class of that index's nodes,
  // not from the object's own class, so both must be registered.
  COdbPersistClassInfo* node_class = COdbPersistClassInfo::FromID(info->GetDescriptor(0).index_class);
  if (node_class == nullptr || node_class->GetKeySelectFunction() == nullptr) return nullptr;
  // The select function answers all its requests through an intptr_t; for this request the number
  // is a pointer, and the unique_ptr takes it over.
  const intptr_t key = node_class->GetKeySelectFunction()(kOdbRequestGetKey, nullptr, this);
  return std::unique_ptr<COdbSelect>(reinterpret_cast<COdbSelect*>(key));
}

bool COdbPersist::GetValue(uint32_t tag, uint32_t type, void* out, size_t out_size) {
  if (tag == OdbFourCC("mard") || tag == kOdbTagMarkDescending) {
    // Negation modulo 2^32 reverses the order of nonzero marks: 16 and 32 become 4294967280 and
    // 4294967264, so an ascending sort puts the higher mark first. Mark 0 stays 0.
    const uint32_t value = tag == kOdbTagMarkDescending ? 0u - m_mark : m_mark;
    if ((type != kOdbTypeMark && type != kOdbTypeULong && type != kOdbTypeLong) ||
        out_size < sizeof value) {
      ThrowOSError(kOdbErrCompat, "no value conversion");
    }
    memcpy(out, &value, sizeof value);
    return true;
  }
  int32_t long_value = 0;
  int16_t short_value = 0;
  const void* pointer_value = nullptr;
  const void* source = nullptr;
  uint32_t source_type = kOdbTagNull;
  // The flag word is not in kParts, so it can be read here although GetPartName and GetPartType do
  // not know it.
  if (tag == kOdbTagFlagWord) {
    short_value = static_cast<int16_t>(m_flags);
    source = &short_value;
    source_type = kOdbTypeShort;
  } else {
    const PartInfo* part = FindPart(tag);
    if (part == nullptr) return false;
    source_type = part->type;
    switch (tag) {
      case kOdbTagID:
        long_value = m_id;
        break;
      case OdbFourCC("NPlf"):
        long_value = IsLeaf();
        break;
      case OdbFourCC("NPrt"):
        long_value = IsRoot();
        break;
      case OdbFourCC("NPtm"):
        long_value = (m_flags & kOdbFlagTemporary) != 0;
        break;
      case OdbFourCC("NPlo"):
        // The field has two bits and only the value 1 counts as true: 0x0008 reads as true, 0x0010
        // and 0x0018 as false.
        long_value = (m_flags & kOdbFlagLocalMask) == kOdbFlagLocalOne;
        break;
      case OdbFourCC("NPbz"):
        long_value = IsBusy();
        break;
      case OdbFourCC("NPb1"):
        long_value = (m_flags & kOdbFlagBool1) != 0;
        break;
      case OdbFourCC("NPb2"):
        long_value = (m_flags & kOdbFlagBool2) != 0;
        break;
      case OdbFourCC("NPb3"):
        long_value = (m_flags & kOdbFlagBool3) != 0;
        break;
      case OdbFourCC("NPdy"):
        short_value = static_cast<int16_t>(GetDirtyState());
        break;
      case OdbFourCC("NPvr"):
        long_value = static_cast<int32_t>(m_version);
        break;
      case OdbFourCC("NPrc"):
        short_value = static_cast<int16_t>(m_refCount);
        break;
      case OdbFourCC("NPpr"):
        pointer_value = m_parent;
        break;
    }
    if (source_type == kOdbTypeBool) {
      // A bool part reads as -1 or 0.
      long_value = long_value ? -1 : 0;
      source = &long_value;
    } else if (source_type == kOdbTypeShort) {
      // The source must be the variable whose width matches source_type, because the copy below
      // takes OdbValueSize(type) bytes from it. A new short part therefore has to fill
      // short_value, not long_value.
      source = &short_value;
    } else if (source_type == kOdbTypePointer) {
      source = &pointer_value;
    } else {
      source = &long_value;
    }
  }
  // Equal types are copied as they are. A buffer too small for that goes to the converter, which
  // gets out_size as well.
  if (type == source_type && out_size >= OdbValueSize(type)) {
    memcpy(out, source, OdbValueSize(type));
  } else {
    OdbConvertValue(source, source_type, out, type, out_size);
  }
  return true;
}

bool COdbPersist::SetValue(uint32_t tag, uint32_t type, const void* in) {
  if (tag != kOdbTagID) return false;
  uint32_t id = 0;
  // Signed and unsigned IDs share the same 32 bits, so a plain copy does for both.
  if (type == kOdbTypeULong || type == kOdbTypeLong) {
    memcpy(&id, in, sizeof id);
  } else {
    OdbConvertValue(in, type, &id, kOdbTypeULong, sizeof id);
  }
  COdbStoreBase* store = GetStore();
  // Only a class indexed by ID needs to leave and rejoin; otherwise the field can change in place.
  const bool indexed = store != nullptr && store->FindIndexSlot(GetClassID(), kOdbTagID) >= 0;
  // The object leaves while it still has its old ID, since an entry filed under that ID could not
  // be found by the new one.
  if (indexed) store->RemoveObject(this, 1);
  m_id = static_cast<int32_t>(id);
  if (indexed) store->AddObject(this, 1, 0);
  SetDirty(kOdbChanged);
  return true;
}

uint32_t COdbPersist::NextVersion(int32_t mode) const {
  switch (mode) {
    case 0:
      return m_version;
    case -1:
      return m_version + 1;
    case -2: {
      // Time is cut to steps of 16 seconds: 1000 becomes 992. If the present version already lies
      // in 992 to 1007 the answer is 993, and further commits within that step get 993 again.
      const uint32_t step = static_cast<uint32_t>(Now()) & ~0xFu;
      return (m_version & ~0xFu) == step ? step + 1 : step;
    }
    default:
      // Any other mode is itself the version to stamp: mode 7 gives version 7.
      return static_cast<uint32_t>(mode);
  }
}

int COdbPersist::Commit(COdbStream& stream, bool force, bool relocate, bool /*children*/) {
  if (IsBusy()) return 0;
  // An object without a mark has nowhere to be written, so even force does not get past this test.
  // Its dirty bits are cleared directly, without a report to the store.
  if (m_mark == 0 || (GetDirtyState() == kOdbClean && !force)) {
    SetDirtyBits(kOdbClean);
    return 0;
  }
  COdbStoreBase* store = GetStore();
  bool moved = false;
  if (relocate && store != nullptr) {
    store->Flush(false);
    const uint32_t length = GetFileLength(store->GetFileFormat());
    const uint32_t extent = store->TakeExtent(length, m_mark, false);
    // Extent 0 means that no new place was found; the object is then written where it is.
    if (extent != 0) {
      AddRef();  // held while it moves
      struct Hold {
        COdbPersist* object;
        ~Hold() { object->ReleaseRef(); }
      } hold{this};
      // This frees the old extent, which can change the free list and, through it, this very
      // object. Hence the extra reference above and the fresh look at m_mark below.
      SetMark(extent);
      moved = true;
      // An object that left the file while it moved (a free-list node that
      // the free of its old place emptied) gave the new extent back itself.
      if (m_mark != extent && m_mark != 0) store->FreeSpaceDeferred(extent, length);
      // The object has left the file, so there is nothing to write; it still answers 1 because its
      // place changed.
      if (m_mark == 0) {
        SetDirtyBits(kOdbClean);
        return 1;
      }
    }
  }
  BusyScope busy(this);
  // The state is read again because the relocation steps ran in between. A move alone is reason
  // enough to write, as the new extent does not hold the record yet.
  if (force || GetDirtyState() != kOdbClean || moved) {
    // The version is stamped before WriteObject, which puts m_version into the record.
    if (store != nullptr) m_version = NextVersion(store->GetVersionMode());
    WriteObject(stream, kOdbTagObj);
    // The bits are cleared only after the write, so an exception from the stream does not pass the
    // object off as clean.
    SetDirtyBits(kOdbClean);
  }
  return moved ? 1 : 0;
}

void COdbPersist::ReadObject(COdbStream& stream, uint32_t /*tag*/) {
  stream.BeginObjectRead(*this);
  uint8_t bits[kOdbFlagWordSize];
  stream.ReadBits(bits, sizeof bits, kOdbTagFlagWord);
  // The low byte comes first, as WriteObject lays it down: 0x03, 0x0C gives 0x0C03.
  uint16_t flags = static_cast<uint16_t>(bits[0] | (bits[1] << 8));
  if (OdbKeepsVersions(stream.GetReadFormat())) m_version = stream.ReadULong(OdbFourCC("vers"));
  // The count is reset for a fresh load. A caller that re-reads an object others hold must save
  // the count and put it back, as Revert does.
  m_refCount = 1;
  // Commit writes the record while the object is busy and not yet clean, so those bits reach the
  // file and must be dropped here. A stored 0xC043 loses them and becomes 0x0003, then 0x0C03 with
  // the loaded bits.
  flags &= static_cast<uint16_t>(~(kOdbFlagReadCleared | kOdbFlagBusy | kOdbFlagSecondaryMask |
                                   kOdbFlagDirtyMask));
  m_flags = flags | kOdbFlagLoaded;
}

void COdbPersist::WriteObject(COdbStream& stream, uint32_t /*tag*/) {
  stream.BeginObjectWrite(*this);
  const uint8_t bits[kOdbFlagWordSize] = {static_cast<uint8_t>(m_flags),
                                          static_cast<uint8_t>(m_flags >> 8)};
  stream.WriteBits(bits, sizeof bits, kOdbTagFlagWord);
  // This test must agree with the ones in ReadObject and GetFileLength: 2 bytes of flags, plus 4
  // of version when the format keeps it.
  if (OdbKeepsVersions(stream.GetWriteFormat())) stream.WriteULong(m_version, OdbFourCC("vers"));
}

intptr_t COdbPersist::Apply(OdbApplyFunction function, intptr_t a, intptr_t b, intptr_t c) {
  return function != nullptr ? function(this, a, b, c) : 0;
}

void COdbPersist::ReleaseChild(COdbPersist* child) {
  if (child != nullptr) child->m_parent = nullptr;
}

void COdbPersist::AddToFile() {
  COdbStoreBase* store = GetStore();
  if (store == nullptr) ThrowIfOSError(kOdbErrNoFormat);
  const uint32_t length = GetFileLength(store->GetFileFormat());
  // Space is taken before anything in the object changes, so a failure here needs no undoing.
  const uint32_t mark = store->AllocateSpace(length);
  try {
    // The new state is odd, which lets it through SetDirty although the object has no mark yet.
    SetDirty(kOdbNew);
    m_mark = mark;
    // An ID given beforehand is kept.
    if (m_id == 0) m_id = store->AllocateIDs(1);
  } catch (...) {
    store->FreeSpace(mark, length);
    m_mark = 0;
    throw;
  }
}

void COdbPersist::SetMark(uint32_t mark) {
  const uint32_t old = m_mark;
  // The object takes its new place before the old extent is freed, so whatever the free sets off
  // already sees the new mark. An old mark of 0 leaves nothing to free.
  m_mark = mark;
  SetDirty(kOdbChanged);
  COdbStoreBase* store = GetStore();
  if (old != 0 && store != nullptr) store->FreeSpace(old, GetFileLength(store->GetFileFormat()));
}

void COdbPersist::RemoveFromFile() {
  if (m_mark == 0) return;
  COdbStoreBase* store = GetStore();
  // Busy keeps Purge and Commit off the object while its space is given back and its mark is still
  // set.
  BusyScope busy(this);
  if (store != nullptr) store->FreeSpace(m_mark, GetFileLength(store->GetFileFormat()));
  // The deleted state must reach the store while the object still has its
  // mark: the change set ignores every event but "new" on unmarked objects.
  SetDirty(kOdbDeleted);
  m_mark = 0;
}

bool COdbPersist::Revert() {
  // The state is saved first because the next call may change it, and the choice below depends on
  // what it was.
  const int state = GetDirtyState();
  SetDirty(kOdbClean);
  COdbStoreBase* store = GetStore();
  // Only a stored object that someone besides the one holder uses is worth reading again.
  if (m_mark != 0 && m_refCount > 1 && state != kOdbNew && store != nullptr &&
      store->GetMainStream() != nullptr) {
    // ReadObject sets the count to 1, which would forget the other holders.
    const uint16_t held = m_refCount;
    ReadObject(*store->GetMainStream(), kOdbTagObj);
    m_refCount = held;
  } else if (state == kOdbNew) {
    m_mark = 0;
  } else if (state != kOdbClean) {
    m_flags &= static_cast<uint16_t>(~(kOdbFlagSecondaryMask | kOdbFlagDirtyMask));
    if (store != nullptr) store->LowerDirtyCount();
  }
  return m_mark != 0 && m_refCount > 1;
}

void COdbPersist::SetID(int32_t id) {
  COdbStoreBase* store = GetStore();
  if (m_mark == 0 || store == nullptr) {
    m_id = id;
    return;
  }
  store->RemoveObject(this, 1);
  m_id = id;
  store->AddObject(this, 1, 0);
}

void COdbPersist::CopyFrom(const COdbPersist& other) {
  constexpr uint16_t kCopied = kOdbFlagLeaf | kOdbFlagRoot | kOdbFlagTemporary | kOdbFlagBool1 |
                               kOdbFlagBool2 | kOdbFlagBool3;
  // Only the copied bits come from the other object; busy, dirty, secondary and local bits stay
  // this object's own.
  m_flags = static_cast<uint16_t>((m_flags & ~kCopied) | (other.m_flags & kCopied));
  SetID(other.m_id);
  if (m_version != other.m_version) SetDirty(kOdbChanged);
}

uint32_t COdbPersist::Resize(const COdbFileFormat* old_format,
                             const COdbFileFormat* new_format) {
  const uint32_t old_length = GetFileLength(old_format);
  const uint32_t new_length = GetFileLength(new_format);
  COdbStoreBase* store = GetStore();
  // Lengths that round to the same size fit the same extent, so the object stays where it is.
  if (m_mark == 0 || store == nullptr || OdbRound8(old_length) == OdbRound8(new_length)) return 0;
  store->FreeSpace(m_mark, old_length);
  m_mark = store->AllocateSpace(new_length);
  // The new extent holds nothing of this object yet; the changed state makes the next Commit write
  // it there.
  SetDirty(kOdbChanged);
  return m_mark;
}

// An object without file space cannot be read back, whatever its dirty
// state says: it is brand new (AddToFile may be taking its space right now,
// before it is marked new, and that can purge) or exists only in memory.
bool COdbPersist::IsPurgeable(size_t* /*bytes_needed*/) {
  // The dirty state is not asked here. Purge is stricter and also wants the object clean.
  return m_mark != 0 && !IsBusy() && m_refCount < 2;
}

int COdbPersist::Purge(size_t* bytes_needed) {
  if (m_mark == 0 || GetDirtyState() != kOdbClean || IsBusy() || m_refCount != 1) return 0;
  // This counts what earlier purges freed, not this object: with a snapshot of 1000 and a need of
  // 300, the need drops to 0 once the use is at 700 or less.
  if (gOdbMemoryUsed + *bytes_needed <= gOdbMemorySnapshot) *bytes_needed = 0;
  // This was the last reference, so the object is gone afterwards and no member may be touched.
  ReleaseRef();
  return 1;
}

bool COdbPersist::GetEntryValue(int index, uint32_t tag, uint32_t type, void* out,
                                size_t out_size) {
  COdbPersist* object = GetEntryObject(index);
  if (object == nullptr) return false;
  // The entry's object is only borrowed. The reference keeps it in memory during GetValue, and
  // Hold drops it even when a conversion throws.
  object->AddRef();
  struct Hold {
    COdbPersist* object;
    ~Hold() { object->ReleaseRef(); }
  } hold{object};
  return object->GetValue(tag, type, out, out_size);
}

COdbPersist* COdbPersist::NewSameClass(bool add_to_file) {
  // Adopt takes over the creator's reference, so an exception from AddToFile releases the new
  // object. Detach then hands that one reference to the caller.
  auto object = COdbRefPtr<COdbPersist>::Adopt(CreateByClassID(GetClassID()));
  if (object && add_to_file) object->AddToFile();
  return object.Detach();
}

std::string COdbPersist::GetClassName() const {
  const COdbPersistClassInfo* info = COdbPersistClassInfo::FromID(GetClassID());
  return info ? info->GetName() : "";
}

COdbPersist* COdbPersist::CreateByClassID(int32_t class_id) {
  const COdbPersistClassInfo* info = COdbPersistClassInfo::FromID(class_id);
  return info != nullptr && info->GetFactory() != nullptr ? info->GetFactory()() : nullptr;
}

void COdbPersist::SetDirty(int state) {
  // Without a mark only the odd states, new (1) and deleted (3), pass; clean (0) and changed (2)
  // are dropped. Repeating the present state does nothing, so the store sees real changes only.
  if ((m_mark == 0 && (state & 1) == 0) || state == GetDirtyState()) return;
  COdbStoreBase* store = GetStore();
  if (store == nullptr) return;
  store->SetDirtyState(this, state);  // which holds the object while it is recorded
}

void COdbPersist::SetDirtyBits(int state) {
  // State 2 turns 0x4C03 into 0x8C03; the other fourteen bits stay.
  m_flags = static_cast<uint16_t>((m_flags & ~kOdbFlagDirtyMask) |
                                  ((state & 3) << kOdbFlagDirtyShift));
}

void COdbPersist::SetTemporary(bool temporary) {
  const bool now = (m_flags & kOdbFlagTemporary) != 0;
  if (now == temporary) return;
  // The bit is known to differ from the wanted value here, so flipping it sets it.
  m_flags ^= kOdbFlagTemporary;
  SetDirty(kOdbChanged);
}

bool COdbPersist::PeekStoredFlag(uint32_t mark) {
  COdbStoreBase* store = OdbCurrentStore();
  COdbContainerStream* stream = store ? store->GetMainStream() : nullptr;
  if (stream == nullptr) ThrowIfOSError(kOdbErrNoFormat);
  // The main stream is shared, so its position is put back after the read for whoever was using
  // it.
  const uint32_t saved = stream->GetMark();
  stream->SetMark(mark);
  uint8_t raw[kOdbFlagWordSize];
  stream->ReadBytes(raw, sizeof raw, kOdbTagFlagWord);
  stream->SetMark(saved);
  return (raw[0] & 0x80) != 0;
}

void COdbPersist::ReleaseRef() {
  if (m_refCount > 1) {
    --m_refCount;
    return;
  }
  // A count of 0 lands here as well as 1, since the count is unsigned and must not wrap.
  m_refCount = 0;
  // The parent is told while the object is still whole, because ReleaseChild writes to the child.
  if (m_parent != nullptr) m_parent->ReleaseChild(this);
  delete this;
}

COdbPersist* COdbPersist::FindObject(COdbStoreBase* store, int32_t class_id, COdbSelect* select,
                                     bool with_subclasses, OdbApplyFunction function,
                                     intptr_t argument, int32_t w) {
  if (store == nullptr) store = OdbCurrentStore();
  if (store == nullptr) return nullptr;
  return store->FindBySelect(class_id, select, with_subclasses, function, argument, w);
}

COdbPersist* COdbPersist::FindFirst(COdbStoreBase* store, int32_t class_id,
                                    bool with_subclasses, OdbApplyFunction function,
                                    intptr_t argument, int32_t w) {
  // The null select leaves the choice to the class, the function and its argument.
  return FindObject(store, class_id, nullptr, with_subclasses, function, argument, w);
}
