// Objects that one store holds and another store indexes: removal of the
// entries only, foreign adds, containers.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "objectstore/store/odb_location.h"
#include "objectstore/store/odb_object_store.h"
#include "objectstore/objects/odb_ref_ptr.h"
#include "objectstore/testing/odb_store_test_util.h"
#include "platform/test_folders.h"

namespace {

using odb_store_test::CRecord;
using odb_store_test::kKeyedClass;
using odb_store_test::kRecordClass;

class COdbForeignObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    odb_store_test::Setup();
    OdbInstallFileLocations();
  }

  std::unique_ptr<COdbObjectStore> NewStore(const std::string& name) {
    auto store = std::make_unique<COdbObjectStore>();
    store->AttachFile(m_folder.Join(name));
    store->CreateFile();
    EXPECT_EQ(store->Open(kOdbAccessReadWrite, true), 0);
    return store;
  }
  static COdbRefPtr<CRecord> AddRecord(COdbObjectStore& store, int32_t class_id, int32_t value) {
    COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, &store);
    auto record = COdbRefPtr<CRecord>::Adopt(new CRecord(class_id));
    record->Set(value);
    store.AddObject(record.get(), 0, 0);
    return record;
  }
  static bool Finds(COdbObjectStore& store, int32_t class_id, int32_t id) {
    COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, &store);
    auto found = COdbRefPtr<COdbPersist>::Adopt(
        COdbPersist::FindByID(&store, class_id, id, false, nullptr, 0, -1));
    return found.get() != nullptr;
  }

  platform::ScopedTempFolder m_folder;
};

TEST_F(COdbForeignObjectTest, RemovingAForeignObjectDropsTheEntriesHereAndTheObjectThere) {
  for (const int32_t class_id : {kRecordClass, kKeyedClass}) {
    SCOPED_TRACE(class_id);
    auto own = NewStore("own.db");
    auto other = NewStore("other.db");
    COdbRefPtr<CRecord> record = AddRecord(*own, class_id, 7);
    const uint32_t mark = record->GetMark();
    ASSERT_NE(mark, 0u);
    {
      COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, other.get());
      other->AddObject(record.get(), 0, 0);
    }
    EXPECT_EQ(record->GetStore(), own.get());
    ASSERT_TRUE(Finds(*other, class_id, record->GetID()));
    EXPECT_EQ(other->CountObjects(class_id, false), 1);

    // The entries alone: the object stays where it lives.
    other->RemoveIndexEntry(record.get(), 0);
    EXPECT_FALSE(Finds(*other, class_id, record->GetID()));
    EXPECT_EQ(other->CountObjects(class_id, false), 0);
    EXPECT_TRUE(Finds(*own, class_id, record->GetID()));
    EXPECT_EQ(record->GetMark(), mark);
    EXPECT_EQ(record->GetStore(), own.get());

    // RemoveObject through the indexing store removes it from its own.
    {
      COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, other.get());
      other->AddObject(record.get(), 0, 0);
    }
    other->RemoveObject(record.get(), 0);
    EXPECT_FALSE(Finds(*other, class_id, record->GetID()));
    EXPECT_FALSE(Finds(*own, class_id, record->GetID()));
    EXPECT_EQ(own->CountObjects(class_id, false), 0);
    EXPECT_EQ(other->CountObjects(class_id, false), 0);
    other->Commit(0, 1, nullptr);
    own->Commit(0, 1, nullptr);
    // The record's space in its own file was given back (the file ends
    // before it, or the free list holds it).
    EXPECT_TRUE(own->GetLength() <= mark || own->GetFreeListMark() != 0);
  }
}

TEST_F(COdbForeignObjectTest, ForeignObjectIsIndexedByIDAndItsStoreCached) {
  auto own = NewStore("own.db");
  auto other = NewStore("other.db");
  COdbRefPtr<CRecord> record = AddRecord(*own, kKeyedClass, 11);
  const uint32_t mark = record->GetMark();
  const uint32_t other_length = other->GetLength();
  other->AddForeignObject(record.get());
  EXPECT_EQ(record->GetStore(), own.get());
  EXPECT_EQ(record->GetMark(), mark);
  EXPECT_TRUE(Finds(*other, kKeyedClass, record->GetID()));
  EXPECT_EQ(other->CountObjects(kKeyedClass, false), 1);

  // `other` now stores a location naming `own`, cached with one use.
  COdbRefPtr<COdbContainerLocation> location = other->LocationOf(own.get());
  ASSERT_TRUE(location);
  EXPECT_EQ(location->GetPath(), own->GetPath());
  EXPECT_EQ(location->GetStore(), other.get());
  EXPECT_EQ(other->ContainerUses(location->GetID()), 1);
  EXPECT_EQ(other->GetContainer(location->GetID()).get(), location.get());
  // A second foreign object of the same store reuses the location.
  COdbRefPtr<CRecord> second = AddRecord(*own, kRecordClass, 12);
  other->AddForeignObject(second.get());
  EXPECT_EQ(other->ContainerUses(location->GetID()), 2);

  // Committing the indexing store writes nothing of the objects: they stay
  // whole in their own file, and `other` grows only by its own records.
  other->Commit(0, 1, nullptr);
  own->Commit(0, 1, nullptr);
  EXPECT_EQ(record->GetMark(), mark);
  EXPECT_LT(other->GetLength(), other_length + 4096);
  own->Close(0);
  own->Open(kOdbAccessReadWrite, true);
  COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, own.get());
  auto again = COdbRefPtr<COdbPersist>::Adopt(
      COdbPersist::FindByID(own.get(), kKeyedClass, record->GetID(), false, nullptr, 0, -1));
  ASSERT_NE(again.get(), nullptr);
  EXPECT_EQ(static_cast<CRecord*>(again.get())->value, 11);
}

intptr_t ValueOfEntry(COdbNodeBase* leaf, int index, intptr_t, intptr_t argument) {
  auto* record = dynamic_cast<CRecord*>(leaf->GetEntryObject(index));
  *reinterpret_cast<int32_t*>(argument) = record != nullptr ? record->value : -1;
  return 1;
}

TEST_F(COdbForeignObjectTest, PurgedForeignEntryIsFoundAgainInItsOwnStore) {
  auto own = NewStore("own.db");
  auto other = NewStore("other.db");
  COdbRefPtr<CRecord> record = AddRecord(*own, kRecordClass, 51);
  other->AddForeignObject(record.get());
  own->Commit(0, 1, nullptr);
  other->Commit(0, 1, nullptr);
  const int32_t id = record->GetID();
  record.Release();
  other->PurgeMemory(1u << 30);
  int32_t value = 0;
  other->FindInStore(nullptr, kRecordClass, 0, false, &ValueOfEntry,
                     reinterpret_cast<intptr_t>(&value));
  EXPECT_EQ(value, 51);
  EXPECT_TRUE(Finds(*own, kRecordClass, id));
}

TEST_F(COdbForeignObjectTest, CopyObjectsToCopiesOwnObjectsAndIndexesForeignOnes) {
  auto own = NewStore("own.db");
  auto source = NewStore("source.db");
  auto copy = NewStore("copy.db");
  // Both stores start at ID 1: the classes keep the two apart.
  COdbRefPtr<CRecord> foreign = AddRecord(*own, kKeyedClass, 21);
  COdbRefPtr<CRecord> local = AddRecord(*source, kRecordClass, 22);
  source->AddForeignObject(foreign.get());
  source->CopyObjectsTo(*copy);

  COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, copy.get());
  auto copied = COdbRefPtr<COdbPersist>::Adopt(
      COdbPersist::FindByID(copy.get(), kRecordClass, local->GetID(), false, nullptr, 0, -1));
  ASSERT_NE(copied.get(), nullptr);
  EXPECT_NE(copied.get(), local.get());
  EXPECT_EQ(copied->GetStore(), copy.get());
  EXPECT_EQ(static_cast<CRecord*>(copied.get())->value, 22);
  auto indexed = COdbRefPtr<COdbPersist>::Adopt(
      COdbPersist::FindByID(copy.get(), kKeyedClass, foreign->GetID(), false, nullptr, 0, -1));
  EXPECT_EQ(indexed.get(), foreign.get());
  EXPECT_EQ(foreign->GetStore(), own.get());
  COdbRefPtr<COdbContainerLocation> location = copy->LocationOf(own.get());
  ASSERT_TRUE(location);
  EXPECT_EQ(copy->ContainerUses(location->GetID()), 1);
}

// A cache of eight: a new entry evicts the first without object, else the
// first without uses; with all eight in use it grows instead.
TEST_F(COdbForeignObjectTest, ContainerCacheEvictsOnlyWhatNobodyUses) {
  auto store = NewStore("cache.db");
  std::vector<COdbRefPtr<COdbFileLocation>> locations;
  for (int32_t id = 1; id <= 11; ++id) {
    auto location = COdbRefPtr<COdbFileLocation>::Adopt(new COdbFileLocation(0, 0));
    location->SetIDField(id * 10);
    locations.push_back(location);
  }
  for (int i = 0; i < 8; ++i) store->RetainContainer(locations[i].get());
  store->RetainContainer(locations[2].get());
  EXPECT_EQ(store->ContainerUses(30), 2);
  EXPECT_EQ(store->GetContainerCount(), 8u);

  store->ReleaseContainer(40);
  store->ReleaseContainer(60);
  store->RetainContainer(locations[8].get());  // evicts 40, the first unused
  EXPECT_EQ(store->ContainerUses(40), -1);
  EXPECT_EQ(store->ContainerUses(60), 0);
  EXPECT_EQ(store->ContainerUses(90), 1);
  EXPECT_EQ(store->GetContainerCount(), 8u);

  store->DropUnusedContainers();  // 60 keeps its entry, loses its object
  EXPECT_EQ(store->ContainerUses(60), 0);
  store->RetainContainer(locations[9].get());  // evicts 60, without object
  EXPECT_EQ(store->ContainerUses(60), -1);
  EXPECT_EQ(store->GetContainerCount(), 8u);

  store->RetainContainer(locations[10].get());  // every entry in use: grows
  EXPECT_EQ(store->GetContainerCount(), 9u);
  for (int32_t id : {10, 20, 30, 50, 70, 80, 90, 100, 110}) {
    EXPECT_GE(store->ContainerUses(id), 1) << id;
    EXPECT_EQ(store->GetContainer(id).get(), locations[id / 10 - 1].get()) << id;
  }
  store->ReleaseContainer(999);  // unknown: nothing
  EXPECT_EQ(store->ContainerUses(999), -1);
}

TEST_F(COdbForeignObjectTest, FindStoreForLocationMatchesThePathExactly) {
  auto store = NewStore("Find.db");
  struct Case {
    std::string path;
    bool found;
  };
  for (const Case& c : std::vector<Case>{{store->GetPath(), true},
                                         {m_folder.Join("find.db"), false},
                                         {m_folder.Join("Other.db"), false}}) {
    SCOPED_TRACE(c.path);
    auto location = COdbRefPtr<COdbFileLocation>::Adopt(new COdbFileLocation(0, 0));
    location->SetPath(c.path);
    COdbObjectStore* found = COdbObjectStore::FindStoreForLocation(*location);
    EXPECT_EQ(found, c.found ? store.get() : nullptr);
    // The answer carries a use: giving it back leaves the store open.
    if (found != nullptr) {
      EXPECT_FALSE(found->Release(0));
    }
    EXPECT_TRUE(store->IsOpen());
  }
}

TEST_F(COdbForeignObjectTest, NewObjectsGoToTheDefaultContainer) {
  // The containers outlive the store whose locations hold them.
  auto shelf = NewStore("shelf.db");
  auto archive = NewStore("archive.db");
  auto home = NewStore("home.db");
  EXPECT_EQ(home->GetClassStore(0), nullptr);

  // A class's own container. (A location that expected no database ID
  // used to refuse a container that was already open.)
  home->SetDefaultContainer(shelf.get(), kKeyedClass, false);
  EXPECT_EQ(home->GetClassStore(kKeyedClass), shelf.get());
  COdbRefPtr<CRecord> placed = AddRecord(*home, kKeyedClass, 31);
  EXPECT_EQ(placed->GetStore(), shelf.get());
  EXPECT_NE(placed->GetMark(), 0u);
  EXPECT_TRUE(Finds(*shelf, kKeyedClass, placed->GetID()));
  EXPECT_TRUE(Finds(*home, kKeyedClass, placed->GetID()));
  EXPECT_EQ(shelf->CountObjects(kKeyedClass, false), 1);
  EXPECT_EQ(home->CountObjects(kKeyedClass, false), 1);

  // The store's own default serves classes without one.
  EXPECT_EQ(home->GetClassStore(kRecordClass), nullptr);
  home->SetDefaultContainer(archive.get(), 0, false);
  EXPECT_EQ(home->GetClassStore(0), archive.get());
  EXPECT_EQ(home->GetClassStore(kRecordClass), archive.get());
  EXPECT_EQ(home->GetClassStore(kKeyedClass), shelf.get());
  COdbRefPtr<CRecord> archived = AddRecord(*home, kRecordClass, 32);
  EXPECT_EQ(archived->GetStore(), archive.get());
  EXPECT_TRUE(Finds(*archive, kRecordClass, archived->GetID()));

  // Naming the store itself, or none, clears them: objects stay at home.
  home->SetDefaultContainer(home.get(), kKeyedClass, false);
  home->SetDefaultContainer(nullptr, 0, false);
  EXPECT_EQ(home->GetClassStore(0), nullptr);
  EXPECT_EQ(home->GetClassStore(kKeyedClass), nullptr);
  COdbRefPtr<CRecord> kept = AddRecord(*home, kKeyedClass, 33);
  EXPECT_EQ(kept->GetStore(), home.get());
  EXPECT_EQ(shelf->CountObjects(kKeyedClass, false), 1);
}

TEST_F(COdbForeignObjectTest, ClassStoreOpensAContainerThatIsNotOpen) {
  const std::string path = m_folder.Join("closed.db");
  { auto closed = NewStore("closed.db"); }
  auto home = NewStore("home.db");
  {
    // Known while it was open; then closed and gone from memory.
    auto closed = std::make_unique<COdbObjectStore>();
    closed->AttachFile(path);
    ASSERT_EQ(closed->Open(kOdbAccessReadWrite, true), 0);
    home->SetDefaultContainer(closed.get(), 0, false);
  }
  COdbStoreBase* opened = home->GetClassStore(0);
  ASSERT_NE(opened, nullptr);
  auto* store = OdbObjectStore(opened);
  EXPECT_TRUE(store->IsOpen());
  EXPECT_EQ(store->GetPath(), path);
  COdbRefPtr<CRecord> placed = AddRecord(*home, kRecordClass, 41);
  EXPECT_EQ(placed->GetStore(), opened);
  // The location owns the store it opened: letting go of the home store
  // writes and closes it.
}

intptr_t CountEntry(COdbNodeBase*, int, intptr_t, intptr_t argument) {
  ++*reinterpret_cast<int*>(argument);
  return 0;
}

TEST_F(COdbForeignObjectTest, FindInStoreVisitsOneIndexOfAClass) {
  auto store = NewStore("visit.db");
  for (int32_t v = 1; v <= 5; ++v) AddRecord(*store, kKeyedClass, v);
  AddRecord(*store, odb_store_test::kKeyedSubClass, 9);
  struct Case {
    int descriptor;
    bool deep;
    int expected;
  };
  for (const Case& c : std::vector<Case>{{0, false, 5}, {0, true, 6}, {1, false, 6}, {7, false, 0}}) {
    SCOPED_TRACE(c.descriptor * 10 + c.deep);
    int count = 0;
    store->FindInStore(nullptr, kKeyedClass, c.descriptor, c.deep, &CountEntry,
                       reinterpret_cast<intptr_t>(&count));
    EXPECT_EQ(count, c.expected);
  }
}

}  // namespace
