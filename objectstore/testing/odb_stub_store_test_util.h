// For tests: a store that answers every call of the store seam with nothing
// (no stream, no space, no objects). Tests derive from it and override only
// what they exercise.
#ifndef VT_OBJECTSTORE_TESTING_ODB_STUB_STORE_TEST_UTIL_H_
#define VT_OBJECTSTORE_TESTING_ODB_STUB_STORE_TEST_UTIL_H_

#include "objectstore/objects/odb_store_base.h"

class COdbStubStoreForTesting : public COdbStoreBase {
 public:
  COdbContainerStream* GetMainStream() override { return nullptr; }
  const COdbFileFormat* GetFileFormat() override { return nullptr; }
  void SetDirtyState(COdbPersist*, int) override {}
  uint32_t AllocateSpace(uint32_t) override { return 0; }
  void FreeSpace(uint32_t, uint32_t) override {}
  uint32_t TakeExtent(uint32_t, uint32_t, bool) override { return 0; }
  void FreeSpaceDeferred(uint32_t, uint32_t) override {}
  int32_t AllocateIDs(int32_t) override { return 0; }
  void Flush(bool) override {}
  int32_t GetVersionMode() override { return 0; }
  void AddObject(COdbPersist*, int32_t, int32_t) override {}
  void RemoveObject(COdbPersist*, int32_t) override {}
  int FindIndexSlot(int32_t, uint32_t) override { return -1; }
  COdbPersist* FindBySelect(int32_t, COdbSelect*, bool, OdbApplyFunction, intptr_t, int32_t) override {
    return nullptr;
  }
  void LowerDirtyCount() override {}
  bool PurgeMemory(size_t) override { return false; }
};

#endif  // VT_OBJECTSTORE_TESTING_ODB_STUB_STORE_TEST_UTIL_H_
