// Feeds whole database files to the store. Each input is written to a file
// in a temporary folder of this process and opened read-only: every object
// of every class is visited, found again by its key, and the parts that
// objects own (byte sequences and member lists) are walked. Then a copy is
// opened read-write, a few objects are added and removed, the store is
// committed and closed, and the result is opened and walked again. Damaged
// files must end in the store's exceptions, never in a crash or a sanitizer
// report.
//
// When the corpus folder named on the command line is empty, the fuzzer
// first writes seeds into it: small sound databases built here (records
// under a key index, a sequence of bytes long enough to need an interior
// node, a member list, and free space left by removals).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "objectstore/btree/odb_key_index.h"
#include "objectstore/btree/odb_long_select.h"
#include "objectstore/btree/odb_part_cursor.h"
#include "objectstore/btree/odb_part_manager.h"
#include "objectstore/classindex/odb_object_cursor.h"
#include "objectstore/format/odb_exception.h"
#include "objectstore/objects/odb_class_info.h"
#include "objectstore/objects/odb_ref_ptr.h"
#include "objectstore/objects/odb_save_value.h"
#include "objectstore/space/odb_sequence.h"
#include "objectstore/store/odb_object_store.h"
#include "objectstore/store/odb_store_app.h"
#include "objectstore/streams/odb_file_stream.h"
#include "objectstore/testing/odb_test_util.h"
#include "platform/test_folders.h"

namespace {

using odb_test::CItem;
using odb_test::kItemClass;
using odb_test::kTagULong;

constexpr int32_t kSubItemClass = kItemClass + 1;
// Bounds on one walk, so that a damaged file cannot keep one input busy.
constexpr int kMaxObjects = 2000;
constexpr int kMaxMembers = 2000;
constexpr int32_t kMaxSequenceBytes = 1 << 20;

void RegisterClasses() {
  OdbRegisterPartManagerClasses();
  OdbRegisterSequenceClasses();
  if (COdbPersistClassInfo::FromID(kItemClass) != nullptr) return;
  COdbPersistClassInfo* item = COdbPersistClassInfo::Register(
      kItemClass, kOdbClassPersist, "CItem", &odb_test::MakeItem<kItemClass>);
  COdbPersistClassInfo::Register(kSubItemClass, kItemClass, "CSubItem",
                                 &odb_test::MakeItem<kSubItemClass>);
  item->AddIndex(kOdbClassULongIndex, kTagULong, kItemClass, true);
}

// The store's application object: file formats, deferred operations.
COdbStoreApp& App() {
  static COdbStoreApp* app = [] {
    auto* made = new COdbStoreApp();
    RegisterClasses();
    return made;
  }();
  return *app;
}

const platform::ScopedTempFolder& Folder() {
  static const platform::ScopedTempFolder folder;
  return folder;
}

void WriteBytes(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WalkPart(COdbObjectStore& store, COdbIndexPart& part) {
  if (part.GetNodeClass() == kOdbClassSequenceIndex) {
    std::unique_ptr<COdbSequenceCursor> cursor = COdbSequenceCursor::New(&part, true);
    std::vector<uint8_t> chunk(4096);
    int32_t total = 0;
    while (total < kMaxSequenceBytes) {
      const int32_t n = cursor->ReadData(static_cast<int32_t>(chunk.size()), chunk.data());
      if (n <= 0) break;
      total += n;
    }
    return;
  }
  COdbPartCursor cursor(&store, &part, nullptr, 1, 0, true);
  int seen = 0;
  for (COdbPersist* o = cursor.CurrentObject(); o != nullptr && seen < kMaxMembers;
       o = cursor.NextObject()) {
    (void)o->GetID();
    ++seen;
  }
}

// Visits every object of every class, finds each record again by its key,
// and walks the parts that objects own.
void Walk(COdbObjectStore& store) {
  COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, &store);
  (void)store.CountObjects(kOdbClassPersist, true);
  std::unique_ptr<COdbObjectCursor> cursor =
      store.NewObjectCursor(kOdbClassPersist, nullptr, true, 0, 1);
  int seen = 0;
  for (COdbPersist* o = cursor->CurrentObject(); o != nullptr && seen < kMaxObjects;
       o = cursor->NextObject()) {
    ++seen;
    COdbRefPtr<COdbPersist> hold(o);
    if (auto* owner = dynamic_cast<COdbPartMgr*>(o)) WalkPart(store, owner->Part());
    if (auto* item = dynamic_cast<CItem*>(o)) {
      COdbULongSelect key(kTagULong, item->key);
      auto found = COdbRefPtr<COdbPersist>::Adopt(
          COdbPersist::FindObject(&store, kItemClass, &key, true, nullptr, 0, -1));
    }
  }
}

// Adds two records and a short sequence, removes the first record and the
// first part owner found, and takes the first list's first member out of it.
void Change(COdbObjectStore& store) {
  COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, &store);
  for (uint32_t key : {7u, 1000000u}) {
    auto item = COdbRefPtr<CItem>::Adopt(new CItem(kItemClass, key));
    store.AddObject(item.get(), 0, 0);
  }
  auto owner = COdbRefPtr<COdbPartMgr>::Adopt(
      new COdbPartMgr(kOdbClassSequenceIndex, kOdbTagNull, kOdbClassPersist));
  store.AddObject(owner.get(), 0, 0);
  const uint8_t block[300] = {1, 2, 3};
  COdbSequenceCursor::New(&owner->Part(), true)->Append(sizeof block, block);

  COdbRefPtr<COdbPersist> first_item, first_owner;
  {
    std::unique_ptr<COdbObjectCursor> cursor =
        store.NewObjectCursor(kOdbClassPersist, nullptr, true, 0, 1);
    int seen = 0;
    for (COdbPersist* o = cursor->CurrentObject(); o != nullptr && seen < kMaxObjects;
         o = cursor->NextObject()) {
      ++seen;
      if (!first_item && dynamic_cast<CItem*>(o) != nullptr && o != owner.get()) {
        first_item = COdbRefPtr<COdbPersist>(o);
      }
      if (!first_owner && dynamic_cast<COdbPartMgr*>(o) != nullptr && o != owner.get()) {
        first_owner = COdbRefPtr<COdbPersist>(o);
      }
    }
  }
  if (first_owner) {
    COdbIndexPart& part = static_cast<COdbPartMgr*>(first_owner.get())->Part();
    if (part.GetNodeClass() != kOdbClassSequenceIndex) {
      COdbPartCursor cursor(&store, &part, nullptr, 1, 0, true);
      if (COdbPersist* member = cursor.CurrentObject()) {
        COdbRefPtr<COdbPersist> hold(member);
        part.RemoveObject(member);
      }
    } else {
      store.RemoveObject(first_owner.get(), 0);
    }
  }
  if (first_item) store.RemoveObject(first_item.get(), 0);
}

// A small sound database: `records` records (every third of the subclass)
// under the key index, one sequence of `blocks` blocks, a list of every
// second record, and the records with keys divisible by 5 removed again.
std::vector<uint8_t> BuildSeed(int records, int blocks) {
  const std::string path = Folder().Join("seed.database");
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  {
    COdbObjectStore store;
    store.AttachFile(path);
    store.CreateFile();
    if (store.Open(kOdbAccessReadWrite, true) != 0) return {};
    COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, &store);
    std::vector<COdbRefPtr<CItem>> items;
    for (int i = 0; i < records; ++i) {
      items.push_back(COdbRefPtr<CItem>::Adopt(
          new CItem(i % 3 == 2 ? kSubItemClass : kItemClass, static_cast<uint32_t>(i * 3 + 1))));
      store.AddObject(items.back().get(), 0, 0);
    }
    auto sequence = COdbRefPtr<COdbPartMgr>::Adopt(
        new COdbPartMgr(kOdbClassSequenceIndex, kOdbTagNull, kOdbClassPersist));
    store.AddObject(sequence.get(), 0, 0);
    std::unique_ptr<COdbSequenceCursor> cursor = COdbSequenceCursor::New(&sequence->Part(), true);
    for (int b = 0; b < blocks; ++b) {
      std::vector<uint8_t> block(static_cast<size_t>(20 + b), static_cast<uint8_t>(b));
      cursor->Append(static_cast<int32_t>(block.size()), block.data());
    }
    cursor.reset();
    auto list = COdbRefPtr<COdbPartMgr>::Adopt(
        new COdbPartMgr(kOdbClassULongIndex, kTagULong, kItemClass));
    store.AddObject(list.get(), 0, 0);
    for (size_t i = 0; i < items.size(); i += 2) list->Part().AddObject(items[i].get());
    store.Commit(0, 1, nullptr);
    for (COdbRefPtr<CItem>& item : items) {
      if (item->key % 5 == 0) store.RemoveObject(item.get(), 0);
    }
    store.Commit(0, 1, nullptr);
    store.Close(0);
  }
  return ReadBytes(path);
}

// Writes the seeds into `folder` when it exists and holds nothing.
void SeedCorpus(const std::string& folder) {
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error) ||
      !std::filesystem::is_empty(folder, error) || error) {
    return;
  }
  struct Seed {
    int records, blocks;
  };
  const Seed seeds[] = {{0, 0}, {5, 3}, {40, 40}};
  int n = 0;
  for (const Seed& seed : seeds) {
    try {
      const std::vector<uint8_t> bytes = BuildSeed(seed.records, seed.blocks);
      if (bytes.empty()) continue;
      WriteBytes(folder + "/seed-" + std::to_string(n++), bytes.data(), bytes.size());
    } catch (const CException&) {
      // A seed that cannot be built is left out; the fuzzer still runs.
    }
  }
}

// Opens `path` with `access`, runs `body` on the open store and closes it;
// the store's exceptions are the expected way out of a damaged file.
template <typename Body>
void WithStore(const std::string& path, uint32_t access, Body body) {
  COdbObjectStore store;
  try {
    store.AttachFile(path);
    if (store.Open(access, false) != 0) return;
    body(store);
    store.Close(0);
  } catch (const CException&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  App();
  // The first argument that is not a flag is the corpus folder.
  for (int i = 1; i < *argc; ++i) {
    if ((*argv)[i][0] != '-') {
      SeedCorpus((*argv)[i]);
      break;
    }
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  App();
  const std::string path = Folder().Join("input.database");
  const std::string copy = Folder().Join("copy.database");
  WriteBytes(path, data, size);
  WriteBytes(copy, data, size);
  WithStore(path, kOdbAccessRead, [](COdbObjectStore& store) { Walk(store); });
  bool committed = false;
  WithStore(copy, kOdbAccessReadWrite, [&](COdbObjectStore& store) {
    Change(store);
    store.Commit(0, 1, nullptr);
    committed = true;
  });
  if (committed) WithStore(copy, kOdbAccessRead, [](COdbObjectStore& store) { Walk(store); });
  return 0;
}
