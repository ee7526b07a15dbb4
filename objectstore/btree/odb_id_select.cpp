/*
 * Builds the select that finds an object by its ID, and supplies the memory for it. Allocation
 * claims one static slot when it is free and otherwise uses the heap; deletion tells the two apart
 * by address. FindByID makes such a select, runs the general search with it and drops it on
 * return.
 */
#include "objectstore/btree/odb_id_select.h"

#include <atomic>
#include <new>

#include "objectstore/objects/odb_persist.h"
#include "objectstore/objects/odb_store_base.h"
#include "objectstore/streams/odb_stream.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define VT_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define VT_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define VT_POISON(p, n) ((void)(p), (void)(n))
#define VT_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

alignas(COdbIDSelect) unsigned char gSlot[sizeof(COdbIDSelect)];
std::atomic<bool> gSlotUsed{false};

struct SlotPoisoner {
  SlotPoisoner() { VT_POISON(gSlot, sizeof gSlot); }
} gSlotPoisoner;

}  // namespace

COdbIDSelect::COdbIDSelect(int32_t id) : COdbLongSelect(kOdbTagID, id) {
  if (id == 0) SetNoValue(true);
}

void COdbIDSelect::WriteObject(COdbStream& stream, uint32_t label) const {
  stream.BeginSelect(kOdbTagID, *this, label);
  if (!MatchesAny()) stream.WriteID(m_value, OdbFourCC("obj2"));
  stream.EndObject();
}

void* COdbIDSelect::operator new(size_t size) {
  // The exchange tests and claims in one step. A second select made while the first still lives,
  // as in a nested FindByID, gets true back and goes to the heap.
  if (size == sizeof(COdbIDSelect) && !gSlotUsed.exchange(true)) {
    VT_UNPOISON(gSlot, sizeof gSlot);
    return gSlot;
  }
  return ::operator new(size);
}

void COdbIDSelect::operator delete(void* block, size_t size) {
  if (block == gSlot) {
    // Poisoning comes before the flag is cleared: once the flag is false, a new select may
    // unpoison the slot and use it.
    VT_POISON(gSlot, sizeof gSlot);
    gSlotUsed.store(false);
    return;
  }
  (void)size;
  ::operator delete(block);
}

bool COdbIDSelect::InSlotForTesting(const COdbIDSelect* select) {
  return static_cast<const void*>(select) == gSlot;
}

COdbPersist* COdbPersist::FindByID(COdbStoreBase* store, int32_t class_id, int32_t object_id,
                                   bool with_subclasses, OdbApplyFunction function,
                                   intptr_t argument, int32_t w) {
  std::unique_ptr<COdbIDSelect> select = COdbIDSelect::New(object_id);
  return FindObject(store, class_id, select.get(), with_subclasses, function, argument, w);
}
