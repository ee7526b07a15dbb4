/*
 * Drives COdbObjectStore against real files in a temporary folder and judges it by the bytes on
 * disk, by what Open and Commit answer or throw, and by counted file calls. A typical test builds
 * a file with NewStore and AddRecord, commits and closes it, then alters bytes or arms
 * FileFaultInjector, and reads records back by mark through a second store. A mark is a position
 * in the file, so it stays usable after the record and its store object are gone. Object calls
 * rely on the global gOdbCurrentStore, which helpers and tests set for one scope with
 * COdbSaveValue. The clock and the format provider are global as well, so the fixture prepares
 * them before each test.
 */
#include "objectstore/store/odb_object_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "objectstore/store/odb_change_set.h"
#include "objectstore/format/odb_exception.h"
#include "objectstore/streams/odb_file_stream.h"
#include "objectstore/format/odb_format.h"
#include "objectstore/objects/odb_memory.h"
#include "objectstore/classindex/odb_object_cursor.h"
#include "objectstore/store/odb_store_app.h"
#include "objectstore/objects/odb_ref_ptr.h"
#include "objectstore/testing/odb_store_test_util.h"
#include "platform/file_faults.h"
#include "platform/test_folders.h"

namespace {

using odb_store_test::CRecord;
using platform::FileFaultInjector;

// A constant time makes the database ID predictable: the header test expects this same number at
// offset 26 and from GetDatabaseID.
int32_t FixedClock() { return 0x12345678; }

// gtest builds a new fixture object for each test, so files do not pass from one test to the next;
// global settings would, which is why SetUp and TearDown handle them.
class COdbObjectStoreTest : public ::testing::Test {
 protected:
  // Runs before each test body. The path is only put together here; no file exists until a test
  // calls CreateFile or writes bytes itself.
  void SetUp() override {
    odb_store_test::Setup();
    COdbObjectStore::SetClockForTesting(&FixedClock);
    m_path = m_folder.Join("VT.database");
  }
  // The clock is a static setting and would outlive the fixture, so the fixed one is taken out
  // again.
  void TearDown() override { COdbObjectStore::SetClockForTesting(nullptr); }

  // A new, open, empty store on m_path.
  std::unique_ptr<COdbObjectStore> NewStore() {
    // The order matters: AttachFile gives the path, CreateFile makes the file, and Open then finds
    // it. Open does not make a missing file, even with its second argument true.
    auto store = std::make_unique<COdbObjectStore>();
    store->AttachFile(m_path);
    store->CreateFile();
    // EXPECT rather than ASSERT, because gtest's fatal assertions return without a value and
    // cannot be used in a function that returns one.
    EXPECT_EQ(store->Open(kOdbAccessReadWrite, true), 0);
    return store;
  }
  // Opens the existing file on m_path. Without `answer` a nonzero result fails the test; with it
  // the caller judges the result, and the returned store may then be closed. An exception from
  // Open passes through to the caller.
  std::unique_ptr<COdbObjectStore> OpenStore(int* answer = nullptr) {
    auto store = std::make_unique<COdbObjectStore>();
    store->AttachFile(m_path);
    const int rc = store->Open(kOdbAccessReadWrite, true);
    if (answer != nullptr) {
      *answer = rc;
    } else {
      EXPECT_EQ(rc, 0);
    }
    return store;
  }
  // A stored record added to `store` (the caller's reference is kept).
  COdbRefPtr<CRecord> AddRecord(COdbObjectStore& store, int32_t value) {
    // Storing an object works on the global current store, so it is set for this call and put back
    // on return, also when AddObject throws.
    COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, &store);
    auto record = COdbRefPtr<CRecord>::Adopt(new CRecord());
    record->Set(value);
    store.AddObject(record.get(), 0, 0);
    return record;
  }
  // The record stored at `mark`, read with a fresh object.
  static int32_t ReadRecordAt(COdbObjectStore& store, uint32_t mark) {
    // Reads by position alone: the mark is planted in an empty record, which then loads itself
    // from the main stream. No index and no object already in memory takes part, so the value
    // comes from what the store holds at that mark.
    COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, &store);
    auto record = COdbRefPtr<CRecord>::Adopt(new CRecord());
    record->SetMarkField(mark);
    record->ReadObject(*store.GetMainStream(), kOdbTagObj);
    return record->value;
  }

  // Stores are locals of the test bodies, so they are destroyed before the fixture and its folder
  // are.
  platform::ScopedTempFolder m_folder;
  std::string m_path;
};

// An unopened store reports version 0x501, while a file written by these tests carries 0x500. Its
// length is already 256 because the header takes the first 256 bytes.
TEST_F(COdbObjectStoreTest, NewStoreHasResetHeader) {
  COdbObjectStore store;
  EXPECT_EQ(store.GetVersion(), 0x501u);
  EXPECT_EQ(store.GetCreator(), 10u);
  EXPECT_EQ(store.GetNextObjectID(), 1);
  EXPECT_EQ(store.GetLength(), 256u);
  EXPECT_FALSE(store.IsOpen());
}

TEST_F(COdbObjectStoreTest, HeaderIsWrittenByteForByte) {
  uint32_t mark = 0;
  {
    auto store = NewStore();
    // The record reference is a temporary that goes at the end of this statement; only the mark is
    // kept, to find the record after the reopen.
    mark = AddRecord(*store, 7)->GetMark();
    store->Commit(0, 1, nullptr);
    store->Close(0);
  }
  // The size is asserted before the fields are indexed, since a shorter file would make the reads
  // below run past the vector.
  const std::vector<uint8_t> b = odb_store_test::ReadFileBytes(m_path);
  ASSERT_GE(b.size(), 256u);
  // The file holds addresses and cookies: only its owner may read it.
  EXPECT_EQ(std::filesystem::status(m_path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(OdbGetU32(&b[0]), 10u);           // creator
  EXPECT_EQ(OdbGetU32(&b[4]), 0u);            // no free list
  // Marks are multiples of 8, and a valid one lies behind the 256-byte header.
  EXPECT_EQ(OdbGetU32(&b[8]) % 8, 0u);        // class index
  EXPECT_GE(OdbGetU32(&b[8]), 256u);
  EXPECT_EQ(OdbGetU32(&b[12]), 2u);           // class count: COdbPersist, CRecord
  // IDs start at 1 and one record was added, so the next one to give out is 2.
  EXPECT_EQ(OdbGetU32(&b[16]), 2u);           // next object ID
  EXPECT_EQ(OdbGetU32(&b[20]), 0x500u);       // version
  EXPECT_EQ(OdbGetU16(&b[24]), 4u);           // mark width
  EXPECT_EQ(OdbGetU32(&b[26]), 0x12345678u);  // database ID = creation time
  EXPECT_EQ(OdbGetU16(&b[30]), 256u);         // format record: header size
  EXPECT_EQ(b[32], 0xFF);                     // keeps versions
  EXPECT_EQ(OdbGetU16(&b[33]), 6u);           // descriptors per entry
  EXPECT_EQ(OdbGetU16(&b[39]), 16u);          // class entries per node
  // ASSERT stops at the first nonzero byte; with EXPECT one wrong block could print up to 206
  // failures.
  for (size_t i = 50; i < 256; ++i) ASSERT_EQ(b[i], 0) << "reserved byte " << i;

  auto store = OpenStore();
  EXPECT_EQ(store->GetVersion(), 0x500u);
  EXPECT_EQ(store->GetNextObjectID(), 2);
  EXPECT_EQ(store->GetDatabaseID(), 0x12345678);
  // Opening a file of the current version must leave the header unchanged in memory, or the next
  // commit would rewrite it for nothing.
  EXPECT_FALSE(store->IsHeaderDirty());
  EXPECT_EQ(ReadRecordAt(*store, mark), 7);
}

// A missing file is reported by exception with the system's error number, unlike a damaged file,
// which Open answers with a return code.
TEST_F(COdbObjectStoreTest, OpenOfMissingFilePassesOutTheFileError) {
  COdbObjectStore store;
  store.AttachFile(m_path);
  try {
    store.Open(kOdbAccessReadWrite, true);
    FAIL() << "no exception";
  } catch (const CFileException& e) {
    EXPECT_EQ(e.m_osError, ENOENT);
  }
  EXPECT_FALSE(store.IsOpen());
}

// A file of 100 bytes cannot hold the 256-byte header. The table shows that only the create
// argument decides the outcome: false gives kOdbErrCompat, true starts an empty database, whether
// or not this store object made the file.
TEST_F(COdbObjectStoreTest, ShortFilesAreAnsweredNotThrown) {
  struct Case {
    const char* name;
    bool created;
    bool create;
    int answer;
  };
  const Case cases[] = {
      {"created, no create", true, false, kOdbErrCompat},
      {"created, create", true, true, 0},
      {"existing, no create", false, false, kOdbErrCompat},
      {"existing, create", false, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    odb_store_test::WriteFileBytes(m_path, std::vector<uint8_t>(100, 0));
    COdbObjectStore store;
    store.AttachFile(m_path);
    if (c.created) store.CreateFile();
    // Writes the 100 bytes again after CreateFile, so that both kinds of case meet the same short
    // file.
    if (c.created) odb_store_test::WriteFileBytes(m_path, std::vector<uint8_t>(100, 0));
    int answer = -1;
    ASSERT_NO_THROW(answer = store.Open(kOdbAccessReadWrite, c.create));
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(store.IsOpen(), c.answer == 0);
    if (c.answer == 0) {
      EXPECT_TRUE(store.IsHeaderDirty() || store.GetVersion() == 0x500u);
      // The stored zeros cover the ID field at offset 16, so a value of 1 shows that the reset
      // header is in use and not the bytes from the file.
      EXPECT_EQ(store.GetNextObjectID(), 1);
      store.Close(0);
    }
  }
}

// Writes a file in the 0x301 format, rewrites its version field in the second accepted form, and
// checks that both the header and a record still read.
TEST_F(COdbObjectStoreTest, Version301FileReadsWithoutNewerFields) {
  odb_store_test::gWriteVersion = 0x301;
  uint32_t mark = 0;
  {
    auto store = NewStore();
    mark = AddRecord(*store, 3)->GetMark();
    store->Commit(0, 1, nullptr);
    store->Close(0);
  }
  std::vector<uint8_t> b = odb_store_test::ReadFileBytes(m_path);
  EXPECT_EQ(OdbGetU32(&b[20]), 0x301u);
  // A stored version with 0x0301 in its upper half reads as 0x301.
  OdbPutU32(&b[20], 0x03010000u);
  odb_store_test::WriteFileBytes(m_path, b);
  // Built by hand because OpenStore opens read-write. With conversion off and read access the
  // version stays 0x301 and can be checked after the open.
  auto store = std::make_unique<COdbObjectStore>();
  store->SetConvertOnOpen(false);
  store->AttachFile(m_path);
  ASSERT_EQ(store->Open(kOdbAccessRead, false), 0);
  EXPECT_EQ(store->GetVersion(), 0x301u);
  EXPECT_EQ(ReadRecordAt(*store, mark), 3);
}

// The first store stays open to the end of the test, so its hold on the file is what makes the
// second open fail with EAGAIN.
TEST_F(COdbObjectStoreTest, SecondExclusiveOpenIsRefused) {
  auto first = NewStore();
  // Committing first puts a complete header on file, so the refusal cannot come from a short file.
  first->Commit(0, 1, nullptr);
  COdbObjectStore second;
  second.AttachFile(m_path);
  try {
    second.Open(kOdbAccessReadWrite, true);
    FAIL() << "second open succeeded";
  } catch (const CFileException& e) {
    EXPECT_EQ(e.m_osError, EAGAIN);
  }
  EXPECT_FALSE(second.IsOpen());
}

// Each case spoils one field of a good header. The open must answer kOdbErrCompat, stay closed and
// leave the file byte for byte as it was.
TEST_F(COdbObjectStoreTest, DamagedHeaderIsTheFileErrorAndWritesNothing) {
  {
    auto store = NewStore();
    for (int i = 0; i < 50; ++i) AddRecord(*store, i);
    store->Commit(0, 1, nullptr);
    store->Close(0);
  }
  const std::vector<uint8_t> good = odb_store_test::ReadFileBytes(m_path);
  struct Case {
    const char* name;
    size_t offset;
    uint32_t value;
  };
  // Each value breaks one rule. 0x00FFFFF8 is a multiple of 8, so only its distance past the end
  // is wrong; 0x103 is 259, behind the header but not a multiple of 8; 0x80000000 is negative when
  // read as a signed ID.
  const Case cases[] = {
      {"free-list mark past the end", 4, 0x00FFFFF8},
      {"class-index mark unaligned", 8, 0x00000103},
      {"next ID negative", 16, 0x80000000u},
      {"format header size too large", 30, 0xFFFF0000u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bad = good;
    // The change goes into a fresh copy of the good bytes, so damage from one case does not add to
    // the next.
    OdbPutU32(&bad[c.offset], c.value);
    odb_store_test::WriteFileBytes(m_path, bad);
    // No failure is armed here; the injector only counts calls. It has to exist before the open
    // for the open's own writes to be counted.
    FileFaultInjector faults;
    faults.SetPathFilter(m_folder.path());
    int answer = 0;
    auto store = OpenStore(&answer);
    EXPECT_EQ(answer, kOdbErrCompat);
    EXPECT_FALSE(store->IsOpen());
    EXPECT_EQ(faults.CallCount(FileFaultInjector::kWrite), 0);
    EXPECT_EQ(odb_store_test::ReadFileBytes(m_path), bad);
  }
}

TEST_F(COdbObjectStoreTest, UnknownVersionIsRefusedAndTheFileKeptAsItWas) {
  // A read-write open rewrote a file of an unknown version as the current
  // version and lost its database ID.
  {
    auto store = NewStore();
    for (int i = 0; i < 20; ++i) AddRecord(*store, i);
    store->Commit(0, 1, nullptr);
    store->Close(0);
  }
  const std::vector<uint8_t> good = odb_store_test::ReadFileBytes(m_path);
  // The application's formats may be lenient (any version read as the
  // current one): the store must not rely on them to refuse a version.
  const OdbFileFormatProvider lenient = [](COdbStream*, bool for_writing, uint32_t version,
                                           uint32_t) {
    const COdbFileFormat* known = odb_store_test::FormatFor(version);
    return for_writing || known == nullptr ? odb_store_test::FormatFor(kOdbVersion500) : known;
  };
  // Includes near neighbours of accepted versions, such as 0x302 and 0x502. 0x05000000 has 0x0500
  // in its upper half: the upper-half reading that works for 0x0301 must not extend to it.
  const uint32_t versions[] = {0, 0x100, 0x302, 0x450, 0x502, 0x600, 0x05000000u, 0xFFFFFFFFu};
  // The provider type is a plain function pointer, to which a lambda without captures converts.
  // That is why both fit in one list and can be compared with == in the trace text.
  for (const OdbFileFormatProvider provider : {&odb_store_test::Provider, lenient}) {
    OdbSetFileFormatProvider(provider);
    for (uint32_t version : versions) {
      SCOPED_TRACE(testing::Message()
                   << std::hex << version << (provider == lenient ? " lenient" : ""));
      std::vector<uint8_t> bad = good;
      OdbPutU32(&bad[20], version);
      odb_store_test::WriteFileBytes(m_path, bad);
      FileFaultInjector faults;
      faults.SetPathFilter(m_folder.path());
      int answer = 0;
      auto store = OpenStore(&answer);
      EXPECT_EQ(answer, kOdbErrCompat);
      EXPECT_FALSE(store->IsOpen());
      EXPECT_EQ(faults.CallCount(FileFaultInjector::kWrite), 0);
      // A truncation would change the file without a write call, so it is counted separately.
      EXPECT_EQ(faults.CallCount(FileFaultInjector::kTruncate), 0);
      EXPECT_EQ(odb_store_test::ReadFileBytes(m_path), bad);
    }
  }
  // The provider is global; the lenient one must not stay in place for later tests.
  OdbSetFileFormatProvider(&odb_store_test::Provider);
}

TEST_F(COdbObjectStoreTest, FailedOpenLeavesNothingForTheNextFreshFile) {
  // A failed open kept the damaged header's fields, so a fresh file created
  // next on the same store object read as damaged too.
  {
    auto store = NewStore();
    for (int i = 0; i < 20; ++i) AddRecord(*store, i);
    store->Commit(0, 1, nullptr);
    store->Close(0);
  }
  const std::vector<uint8_t> good = odb_store_test::ReadFileBytes(m_path);
  struct Case {
    const char* name;
    size_t offset;
    uint32_t value;
  };
  const Case cases[] = {
      {"unknown version", 20, 0x600},
      {"free-list mark past the end", 4, 0x00FFFFF8},
      {"class-index mark past the end", 8, 0x00FFFFF8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bad = good;
    OdbPutU32(&bad[c.offset], c.value);
    odb_store_test::WriteFileBytes(m_path, bad);
    int answer = 0;
    auto store = OpenStore(&answer);
    ASSERT_EQ(answer, kOdbErrCompat);
    // The damaged file goes while the store object stays, because the test is about what that
    // object remembers of the failed open.
    ASSERT_EQ(std::remove(m_path.c_str()), 0);
    // The path attached before the failed open is still in use, so no second AttachFile is needed.
    store->CreateFile();
    ASSERT_EQ(store->Open(kOdbAccessReadWrite, true), 0);
    const uint32_t mark = AddRecord(*store, 5)->GetMark();
    store->Commit(0, 1, nullptr);
    store->Close(0);
    odb_store_test::CheckFile(m_path, {});
    auto reopened = OpenStore();
    EXPECT_EQ(ReadRecordAt(*reopened, mark), 5);
    // One object, not 21: nothing of the 20 records in the damaged file may show up in the new
    // one.
    EXPECT_EQ(reopened->CountObjects(odb_store_test::kRecordClass, false), 1);
  }
}

TEST_F(COdbObjectStoreTest, OpenReadsNoObjects) {
  // Open walked every object of every class: opening a large file read all
  // of it, and one damaged record anywhere failed the open.
  int reads_of_open[2] = {};
  for (int round = 0; round < 2; ++round) {
    // The result is ignored, as in the first round there is no file to remove.
    std::remove(m_path.c_str());
    {
      auto store = NewStore();
      const int count = round == 0 ? 10 : 3000;
      for (int i = 0; i < count; ++i) AddRecord(*store, i);
      store->Commit(0, 1, nullptr);
      store->Close(0);
    }
    // Created after the file is written and closed, so the count holds only the reads of the open
    // that follows.
    FileFaultInjector faults;
    faults.SetPathFilter(m_folder.path());
    auto store = OpenStore();
    reads_of_open[round] = faults.CallCount(FileFaultInjector::kRead);
  }
  // 10 and 3000 records must cost the same number of reads; any read per object or per index node
  // would make the second count larger.
  EXPECT_EQ(reads_of_open[1], reads_of_open[0]);
}

TEST_F(COdbObjectStoreTest, ZeroObjectMarkInTheIDIndexIsTheFileError) {
  // A zeroed object mark in a stored ID index answered "erTO" (lock busy):
  // the lookup came back to the entry it was loading.
  uint32_t mark = 0;
  int32_t id = 0;
  {
    auto store = NewStore();
    for (int i = 0; i < 50; ++i) {
      auto record = AddRecord(*store, i);
      // Keeps the ID of one record from the middle of the 50, so its index entry has neighbours on
      // both sides.
      if (i == 10) id = record->GetID();
    }
    store->Commit(0, 1, nullptr);
    COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, store.get());
    auto found = COdbRefPtr<COdbPersist>::Adopt(COdbPersist::FindByID(
        store.get(), odb_store_test::kRecordClass, id, false, nullptr, 0, -1));
    ASSERT_NE(found.get(), nullptr);
    mark = found->GetMark();
    store->Close(0);
  }
  std::vector<uint8_t> bytes = odb_store_test::ReadFileBytes(m_path);
  // An entry in the stored ID index is the mark followed by the ID, four bytes each. Searching for
  // both together finds the entry without knowing where its index node lies.
  uint8_t entry[8];
  OdbPutU32(entry, mark);
  OdbPutU32(entry + 4, static_cast<uint32_t>(id));
  auto at = std::search(bytes.begin(), bytes.end(), entry, entry + sizeof entry);
  ASSERT_NE(at, bytes.end()) << "the ID index entry is on file";
  // Only the mark is zeroed. The ID stays, so a lookup still arrives at this entry and has to deal
  // with mark 0.
  std::fill(at, at + 4, 0);
  odb_store_test::WriteFileBytes(m_path, bytes);
  // The open itself succeeds, since it does not look at index entries; the damage shows only when
  // FindByID follows one.
  auto store = OpenStore();
  COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, store.get());
  try {
    auto found = COdbRefPtr<COdbPersist>::Adopt(COdbPersist::FindByID(
        store.get(), odb_store_test::kRecordClass, id, false, nullptr, 0, -1));
    ADD_FAILURE() << "found " << found.get();
  } catch (const CFileException& e) {
    EXPECT_EQ(e.m_osError, kOdbErrCompat);
  }
}

// --- Crash safety ---

TEST_F(COdbObjectStoreTest, NothingIsWrittenOutsideACommitAndOneFsyncEndsIt) {
  FileFaultInjector faults;
  faults.SetPathFilter(m_folder.path());
  auto store = NewStore();
  store->Commit(0, 1, nullptr);
  // The counters run on from the injector's creation, so values are taken here, after the first
  // commit has written what a new store needs.
  const int writes_before = faults.CallCount(FileFaultInjector::kWrite);
  const int syncs_before = faults.CallCount(FileFaultInjector::kFsync);
  const int cuts_before = faults.CallCount(FileFaultInjector::kTruncate);
  // Holding the references keeps the records alive, so RemoveObject can be given the same objects
  // later.
  std::vector<COdbRefPtr<CRecord>> records;
  for (int i = 0; i < 300; ++i) records.push_back(AddRecord(*store, i));
  for (int i = 0; i < 300; i += 3) {
    COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, store.get());
    store->RemoveObject(records[i].get(), 0);
  }
  // 300 additions and 100 removals must stay in memory: no write, no flush and no change of the
  // file's length before the commit.
  EXPECT_EQ(faults.CallCount(FileFaultInjector::kWrite), writes_before);
  EXPECT_EQ(faults.CallCount(FileFaultInjector::kFsync), syncs_before);
  EXPECT_EQ(faults.CallCount(FileFaultInjector::kTruncate), cuts_before);
  store->Commit(0, 1, nullptr);
  const int writes = faults.CallCount(FileFaultInjector::kWrite);
  EXPECT_GT(writes, writes_before);
  // However many writes the commit makes, it flushes once.
  EXPECT_EQ(faults.CallCount(FileFaultInjector::kFsync), syncs_before + 1);
  // A commit with nothing to write still only flushes.
  store->Commit(0, 1, nullptr);
  EXPECT_EQ(faults.CallCount(FileFaultInjector::kWrite), writes);
}

TEST_F(COdbObjectStoreTest, TheHardFlushFollowsTheLastWrite) {
  // The same commit twice: once counted, once with its fsync failing. All
  // writes of the first must have happened before the failing fsync.
  int writes_of_commit = 0;
  for (int round = 0; round < 2; ++round) {
    std::remove(m_path.c_str());
    FileFaultInjector faults;
    faults.SetPathFilter(m_folder.path());
    auto store = NewStore();
    // Gives both rounds the same starting point, so the commit measured next has the same work to
    // do in each.
    store->Commit(0, 1, nullptr);
    for (int i = 0; i < 200; ++i) AddRecord(*store, i);
    const int before = faults.CallCount(FileFaultInjector::kWrite);
    if (round == 0) {
      store->Commit(0, 1, nullptr);
      writes_of_commit = faults.CallCount(FileFaultInjector::kWrite) - before;
      EXPECT_GT(writes_of_commit, 0);
    } else {
      // The count starts at this call, not at the injector's creation: the fsync of the commit
      // above has already passed, and the next one fails.
      faults.Fail(FileFaultInjector::kFsync, 1, EIO);
      EXPECT_THROW(store->Commit(0, 1, nullptr), CFileException);
      // A write placed after the fsync would be missing in this round, because the exception ends
      // the commit there, and the count would come out lower than in the first.
      EXPECT_EQ(faults.CallCount(FileFaultInjector::kWrite) - before, writes_of_commit);
      // The committing state must be cleared on the exception path as well.
      EXPECT_FALSE(store->IsCommitting());
    }
  }
}

// Checks the failed state step by step: the commit throws, later commits repeat the error without
// touching the file, reads still work, Close writes nothing, and a new Open ends the state.
TEST_F(COdbObjectStoreTest, FailedWriteOrFsyncFailsTheStoreUntilReopened) {
  // A failed write kept its buffer, so Close wrote the torn commit's bytes
  // later; a failed fsync was retried as if the file were sound.
  struct Case {
    const char* name;
    FileFaultInjector::Call call;
    int nth;
    bool whole;  // the file holds the last commit whole after the failure
  };
  // When the first write fails, nothing of the new commit is on file. When the third fails, two
  // writes are, so old and new are mixed. When the fsync fails, all writes have already been made.
  const Case cases[] = {{"first write", FileFaultInjector::kWrite, 1, true},
                        {"third write", FileFaultInjector::kWrite, 3, false},
                        {"fsync", FileFaultInjector::kFsync, 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(m_path.c_str());
    FileFaultInjector faults;
    faults.SetPathFilter(m_folder.path());
    auto store = NewStore();
    const uint32_t kept = AddRecord(*store, 7)->GetMark();
    store->Commit(0, 1, nullptr);
    for (int i = 0; i < 400; ++i) AddRecord(*store, i);
    faults.Fail(c.call, c.nth, ENOSPC);
    try {
      store->Commit(0, 1, nullptr);
      ADD_FAILURE() << "commit succeeded";
    } catch (const CFileException& e) {
      EXPECT_EQ(e.m_osError, ENOSPC);
    }
    // With the fault removed, the file would accept writes again, so the refusals below come from
    // the store's own memory of the failure.
    faults.Clear();
    EXPECT_FALSE(store->IsCommitting());
    EXPECT_EQ(gOdbCurrentStore, nullptr);
    // Bytes and counters are taken right after the failure and compared again after Close, which
    // proves that nothing in between reached the file.
    const std::vector<uint8_t> torn = odb_store_test::ReadFileBytes(m_path);
    const int writes = faults.CallCount(FileFaultInjector::kWrite);
    const int syncs = faults.CallCount(FileFaultInjector::kFsync);
    const int cuts = faults.CallCount(FileFaultInjector::kTruncate);
    // Every later commit is refused with the first error and writes nothing.
    AddRecord(*store, 1000);
    // Tried twice, because reporting the error once must not clear it.
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        store->Commit(0, 1, nullptr);
        ADD_FAILURE() << "commit after the failure succeeded";
      } catch (const CFileException& e) {
        EXPECT_EQ(e.m_osError, ENOSPC);
      }
    }
    EXPECT_EQ(ReadRecordAt(*store, kept), 7) << "reads go on";
    {
      // Closing tries no commit, even where memory pressure would ask one.
      store->SetAutoCommit(1);
      COdbSaveValue<size_t> budget(gOdbMemoryBudget, 0);
      EXPECT_EQ(store->Close(0), 0);
    }
    EXPECT_FALSE(store->IsOpen());
    EXPECT_EQ(faults.CallCount(FileFaultInjector::kWrite), writes);
    EXPECT_EQ(faults.CallCount(FileFaultInjector::kFsync), syncs);
    EXPECT_EQ(faults.CallCount(FileFaultInjector::kTruncate), cuts);
    EXPECT_EQ(odb_store_test::ReadFileBytes(m_path), torn);
    // Opened again, the store commits.
    // A torn file is not opened again: the engine's marker discards it.
    if (!c.whole) continue;
    // The same store object is used again: a successful Open, not a new object, is what lifts the
    // refusal.
    ASSERT_EQ(store->Open(kOdbAccessReadWrite, true), 0);
    EXPECT_EQ(ReadRecordAt(*store, kept), 7);
    AddRecord(*store, 2000);
    EXPECT_NO_THROW(store->Commit(0, 1, nullptr));
    EXPECT_GT(faults.CallCount(FileFaultInjector::kFsync), syncs);
  }
}

// Follows a mix of additions, removals and changes through a commit and a reopen, comparing
// length, next ID, free extents and each surviving value.
TEST_F(COdbObjectStoreTest, CompletedCommitReopensToItsState) {
  std::vector<std::pair<uint32_t, int32_t>> marks;
  std::vector<OdbExtent> used;
  uint32_t length = 0;
  std::vector<OdbExtent> free_before;
  {
    auto store = NewStore();
    std::vector<COdbRefPtr<CRecord>> records;
    for (int i = 0; i < 2000; ++i) records.push_back(AddRecord(*store, i));
    store->Commit(0, 1, nullptr);
    for (int i = 0; i < 2000; i += 2) {
      COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, store.get());
      store->RemoveObject(records[i].get(), 0);
    }
    COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, store.get());
    // Of the surviving odd records, every second one is changed: 1, 5, 9 become -1, -5, -9, while
    // 3, 7, 11 keep their values. The reopened file must show both kinds.
    for (int i = 1; i < 2000; i += 4) {
      records[i]->value = -i;
      records[i]->SetDirty(kOdbChanged);
    }
    store->Commit(0, 1, nullptr);
    // Marks and lengths are collected only after the second commit, so they describe the state
    // that the file holds.
    for (int i = 1; i < 2000; i += 2) {
      marks.emplace_back(records[i]->GetMark(), records[i]->value);
      used.push_back({records[i]->GetMark(), OdbRound8(records[i]->GetFileLength(
                                                 store->GetFileFormat()))});
    }
    length = store->GetLength();
    // CollectExtents takes no store; it works on gOdbCurrentStore, which is still set in this
    // scope.
    free_before = COdbFreeList::CollectExtents();
    EXPECT_FALSE(free_before.empty());
    store->Close(0);
  }
  odb_store_test::CheckFile(m_path, used);
  auto store = OpenStore();
  EXPECT_EQ(store->GetLength(), length);
  // 2000 records took the IDs 1 to 2000. The 1000 removals give none of them back.
  EXPECT_EQ(store->GetNextObjectID(), 2001);
  {
    COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, store.get());
    EXPECT_EQ(COdbFreeList::CollectExtents(), free_before);
  }
  for (const auto& [mark, value] : marks) ASSERT_EQ(ReadRecordAt(*store, mark), value);
}

// Commits a file with 100 removed records, then adds 300 and removes 100 others without
// committing. Revert must bring back the length and free extents of the last commit.
TEST_F(COdbObjectStoreTest, RevertRestoresFreeListAndLengthOnFile) {
  auto store = NewStore();
  std::vector<COdbRefPtr<CRecord>> records;
  for (int i = 0; i < 500; ++i) records.push_back(AddRecord(*store, i));
  store->Commit(0, 1, nullptr);
  for (int i = 0; i < 500; i += 5) {
    COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, store.get());
    store->RemoveObject(records[i].get(), 0);
  }
  store->Commit(0, 1, nullptr);
  std::vector<OdbExtent> on_file;
  {
    COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, store.get());
    on_file = COdbFreeList::CollectExtents();
  }
  const uint32_t length = store->GetLength();
  for (int i = 0; i < 300; ++i) AddRecord(*store, 5000 + i);
  // Starts at 1 where the committed removals started at 0, so no record is removed twice.
  for (int i = 1; i < 500; i += 5) {
    COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, store.get());
    store->RemoveObject(records[i].get(), 0);
  }
  store->Revert(0, nullptr);
  EXPECT_EQ(store->GetLength(), length);
  COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, store.get());
  EXPECT_EQ(COdbFreeList::CollectExtents(), on_file);
}

// A stand-in for the engine's marker: made durable before the commit's
// first write, removed after its fsync; an open that finds it discards the
// database.
class CMarkedStore final : public COdbObjectStore {
 public:
  explicit CMarkedStore(std::string marker) : m_marker(std::move(marker)) {}
  void Commit(int compact, int second, COdbTransaction* change_set) override {
    { std::ofstream(m_marker).put('m'); }
    // If this throws, the removal below is skipped and the marker stays; that is how a torn commit
    // is recognised later. The stream above is a temporary, so the marker file is closed before
    // the first database write.
    COdbObjectStore::Commit(compact, second, change_set);
    std::remove(m_marker.c_str());
  }
  static bool MarkerPresent(const std::string& marker) { return std::ifstream(marker).good(); }

 private:
  std::string m_marker;
};

TEST_F(COdbObjectStoreTest, StopMidCommitLeavesTheMarkerSoTheFileIsDiscarded) {
  const std::string marker = m_folder.Join("VT.marker");
  FileFaultInjector faults;
  // The filter names the database alone, although the marker lies in the same folder, so the write
  // that fails below is one to the database.
  faults.SetPathFilter("VT.database");
  auto store = std::make_unique<CMarkedStore>(marker);
  store->AttachFile(m_path);
  store->CreateFile();
  ASSERT_EQ(store->Open(kOdbAccessReadWrite, true), 0);
  EXPECT_FALSE(CMarkedStore::MarkerPresent(marker));  // the open's commit completed
  for (int i = 0; i < 300; ++i) AddRecord(*store, i);
  faults.Fail(FileFaultInjector::kWrite, 2, EIO);  // stops after one write
  EXPECT_THROW(store->Commit(0, 1, nullptr), CFileException);
  faults.Clear();
  EXPECT_TRUE(CMarkedStore::MarkerPresent(marker));
  // Destroys the store before its file is removed, and with the fault already cleared, as at the
  // end of a process that stopped in mid-commit.
  store.reset();
  // What the next start does: the marker discards the torn file.
  if (CMarkedStore::MarkerPresent(marker)) {
    std::remove(m_path.c_str());
    std::remove(marker.c_str());
  }
  COdbObjectStore fresh;
  fresh.AttachFile(m_path);
  EXPECT_FALSE(fresh.FileExists());
}

// --- Change tracking ---

TEST_F(COdbObjectStoreTest, ObjectDirtiedDuringCommitIsWrittenByTheNext) {
  // An object changed after its write in a commit kept only its dirty bits
  // and was never written again.
  // The victim is stored outside the class index (as index-part nodes and
  // free-list leaves are), so only the laundry writes it.
  auto store = NewStore();
  auto victim = COdbRefPtr<CRecord>::Adopt(new CRecord());
  {
    COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, store.get());
    victim->Set(1);
    victim->AddToFile();
  }
  store->Commit(0, 1, nullptr);

  // Stands in as root object to get control in the middle of a commit: the store calls its Commit
  // after the laundry, and it then changes a record that has already been written. It writes
  // nothing itself.
  class CToucher final : public COdbPersist {
   public:
    // Not owned; the test holds the reference that keeps the record alive.
    CRecord* target = nullptr;
    int Commit(COdbStream&, bool, bool, bool) override {
      target->value = 99;
      target->SetDirty(kOdbChanged);
      return 0;
    }
  };
  auto toucher = COdbRefPtr<CToucher>::Adopt(new CToucher());
  toucher->target = victim.get();
  store->SetRootObject(toucher.get());
  {
    COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, store.get());
    // Marks the record without changing its value, so the laundry writes 1 again and the later 99
    // can only reach the file through another commit.
    victim->SetDirty(kOdbChanged);
  }
  store->Commit(1, 1, nullptr);  // laundry writes the victim, then the root touches it
  // Without this the next commit would call CToucher::Commit again and leave the record dirty once
  // more.
  store->SetRootObject(nullptr);
  EXPECT_EQ(victim->GetDirtyState(), kOdbChanged);
  ASSERT_NE(store->GetChangeSet(), nullptr);
  // The dirty bits alone are not enough: the record must also be listed in the change set again,
  // or the next commit would not find it.
  EXPECT_EQ(store->GetChangeSet()->CountForTesting(), 1);
  store->Commit(0, 1, nullptr);
  EXPECT_EQ(victim->GetDirtyState(), kOdbClean);
  const uint32_t mark = victim->GetMark();
  store->Close(0);
  auto reopened = OpenStore();
  EXPECT_EQ(ReadRecordAt(*reopened, mark), 99);
}

TEST_F(COdbObjectStoreTest, FirstSpaceReportOfTheRunIsTheHeader) {
  class CCounting final : public COdbObjectStore {
   public:
    // Logs the report first and then passes it on, so the store's own accounting still runs and a
    // report made from inside another is listed after it.
    void AdjustSpace(uint32_t mark, uint32_t length, bool allocated) override {
      calls.push_back({mark, length, allocated});
      COdbObjectStore::AdjustSpace(mark, length, allocated);
    }
    struct Call {
      uint32_t mark, length;
      bool allocated;
    };
    std::vector<Call> calls;
  };
  // The header is reported once per run of the process, so without the reset the result would
  // depend on which tests ran earlier.
  COdbObjectStore::ResetHeaderSpaceReportForTesting();
  CCounting store;
  store.AttachFile(m_path);
  store.CreateFile();
  ASSERT_EQ(store.Open(kOdbAccessReadWrite, true), 0);
  AddRecord(store, 1);
  // Guards the access to calls[1] below.
  ASSERT_GE(store.calls.size(), 2u);
  EXPECT_EQ(store.calls[1].mark, 0u);
  EXPECT_EQ(store.calls[1].length, 256u);
  EXPECT_TRUE(store.calls[1].allocated);
  int header_reports = 0;
  for (const auto& c : store.calls) header_reports += (c.mark == 0 && c.length == 256) ? 1 : 0;
  EXPECT_EQ(header_reports, 1);
}

TEST_F(COdbObjectStoreTest, PurgeTargetDoesNotWrap) {
  auto store = NewStore();
  // The need is built from the current use, so it exceeds it by 2^40 bytes whatever earlier tests
  // left in memory. A plain unsigned subtraction of need from use would wrap.
  const size_t saved = gOdbMemoryUsed;
  // A need far above the use: the target is 0, never a huge wrapped value.
  EXPECT_EQ(store->PurgeMemory(saved + (size_t{1} << 40)), gOdbMemoryUsed == 0);
}

// Cursor steps ran outside the store's read/write lock and skipped the
// after-change hook.
TEST_F(COdbObjectStoreTest, CursorStepsHoldTheStoreLockAndEndWithTheAfterChangeHook) {
  // Asks for the after-change hook, counts its calls, and notes each call that finds the exclusive
  // lock still held.
  class CHookedStore final : public COdbObjectStore {
   public:
    bool WantsAfterChange() override { return true; }
    void AfterChange() override {
      ++after_changes;
      // After a step, its lock has been given back.
      if (GetLock().ExclusiveCount() != 0) ++locked_after;
    }
    int after_changes = 0;
    int locked_after = 0;
  };
  CHookedStore store;
  store.AttachFile(m_path);
  store.CreateFile();
  ASSERT_EQ(store.Open(kOdbAccessReadWrite, true), 0);
  for (int32_t v = 1; v <= 3; ++v) AddRecord(store, v);
  std::unique_ptr<COdbObjectCursor> cursor =
      store.NewObjectCursor(odb_store_test::kRecordClass, nullptr, false, 0, 1);
  // Taken after the cursor is made, so hooks run by the additions and by its creation do not
  // count. locked_after is zeroed for the same reason.
  const int before = store.after_changes;
  store.locked_after = 0;
  int seen = 0;
  // With three records NextObject runs three times, the last call answering null, so at least
  // three hook calls are due.
  for (COdbPersist* o = cursor->CurrentObject(); o != nullptr; o = cursor->NextObject()) ++seen;
  EXPECT_EQ(seen, 3);
  EXPECT_GE(store.after_changes - before, 3);
  EXPECT_EQ(store.locked_after, 0);
  cursor.reset();
}

// A write format whose indexes differ from those of every stored file.
class CStaleIndexFormat final : public COdbFileFormat {
 public:
  CStaleIndexFormat() : COdbFileFormat(10, 0x500, true, true, true, true, 16, 6, 4, 4, 4) {}
  // Ignores its argument and answers nonzero, which means different, so any stored format seems to
  // need its indexes updated.
  int CompareIndexes(const COdbFileFormat&) const override { return 1; }
};

const COdbFileFormat* StaleWriteProvider(COdbStream* stream, bool for_writing, uint32_t version,
                                         uint32_t creator) {
  // Static because the caller gets a pointer, which has to stay valid after this function returns.
  static CStaleIndexFormat stale;
  if (for_writing) return &stale;
  // Reading still goes through the normal provider, so the stored file is recognised and only the
  // comparison with the write format differs.
  return odb_store_test::Provider(stream, for_writing, version, creator);
}

// Opens the same kind of file twice, first with matching and then with differing write indexes,
// and expects the update notices only in the second round, one begin and one end.
TEST_F(COdbObjectStoreTest, ConversionUpdatesIndexesOnlyWhenTheFormatAsks) {
  class CRecordingApp final : public COdbStoreApp {
   public:
    void Notify(int code) override { codes.push_back(code); }
    std::vector<int> codes;
  };
  for (const bool stale : {false, true}) {
    SCOPED_TRACE(stale);
    std::filesystem::remove(m_path);
    // The app is not passed to any store; constructing it is enough for notifications to reach its
    // Notify.
    CRecordingApp app;
    odb_store_test::Setup();
    {
      auto store = NewStore();
      AddRecord(*store, 1);
      store->Commit(0, 1, nullptr);
    }
    // Switched only after the file is written and its store destroyed, so the file is made with
    // the normal format and the difference first appears at the reopen.
    if (stale) OdbSetFileFormatProvider(&StaleWriteProvider);
    // Drops codes collected while the file was made, leaving those of the reopen to be counted.
    app.codes.clear();
    auto store = OpenStore();
    EXPECT_EQ(std::count(app.codes.begin(), app.codes.end(), kOdbNotifyUpdateBegin), stale ? 1 : 0);
    EXPECT_EQ(std::count(app.codes.begin(), app.codes.end(), kOdbNotifyUpdateEnd), stale ? 1 : 0);
    store.reset();
  }
  odb_store_test::Setup();
}

TEST_F(COdbObjectStoreTest, ReleaseModes) {
  uint32_t mark = 0;
  {
    // A raw pointer, because Release(7) deletes the object; a smart pointer would delete it a
    // second time.
    auto* store = new COdbObjectStore();
    store->AttachFile(m_path);
    store->CreateFile();
    ASSERT_EQ(store->Open(kOdbAccessReadWrite, true), 0);
    mark = AddRecord(*store, 5)->GetMark();
    EXPECT_TRUE(store->Release(7));  // commit, close, delete
  }
  // There was no explicit Commit or Close, so a successful exclusive open and the value 5 show
  // that Release did both.
  auto store = OpenStore();
  EXPECT_EQ(ReadRecordAt(*store, mark), 5);
  // A false answer means the object was not deleted, so the unique_ptr still owns it and may go on
  // using it.
  EXPECT_FALSE(store->Release(0));  // default close mode 0: nothing
  EXPECT_TRUE(store->IsOpen());
}

}  // namespace
