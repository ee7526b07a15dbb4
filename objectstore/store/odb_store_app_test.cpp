/*
 * Checks the application object from the outside: its hook and format records, the memory budget,
 * and the order and ownership rules of the deferred queue. CProbe turns a lambda into a deferred
 * operation, so a test decides what Execute does and can count deletions. Real add and remove
 * operations on an index store show that references and pending counts come back. The fixture
 * sends the deferred log into gLogged and puts back the global log, memory source and budget after
 * each test.
 */
#include "objectstore/store/odb_store_app.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <string>
#include <vector>

#include "objectstore/testing/odb_class_index_test_util.h"
#include "objectstore/store/odb_deferred.h"
#include "objectstore/format/odb_file_format.h"
#include "objectstore/objects/odb_memory.h"
#include "objectstore/store/odb_object_store.h"
#include "objectstore/streams/odb_file_stream.h"
#include "platform/test_folders.h"

namespace {

using odb_ci_test::CCurrentStore;
using odb_ci_test::CIndexStore;
using odb_ci_test::CItem;
using odb_ci_test::kSubA;

// Global because the log hook is a plain function pointer and cannot carry a fixture with it.
std::vector<std::string> gLogged;
void CaptureLog(const char* text) { gLogged.emplace_back(text); }

// A deferred operation whose Execute runs a test's action.
class CProbe final : public COdbDeferred {
 public:
  // The null store means that the probe belongs to no store, so dropping a store's operations
  // leaves it queued.
  CProbe(int32_t type, std::function<bool()> action, int* deleted = nullptr)
      : COdbDeferred(nullptr), m_type(type), m_action(std::move(action)), m_deleted(deleted) {}
  ~CProbe() override {
    if (m_deleted != nullptr) ++*m_deleted;
  }
  int32_t GetType() const override { return m_type; }
  bool Execute() override { return m_action(); }

 private:
  int32_t m_type;
  std::function<bool()> m_action;
  int* m_deleted;
};

class COdbStoreAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    odb_ci_test::RegisterClasses();
    // The captured lines outlive a test, so they are cleared before the next one counts them.
    gLogged.clear();
    OdbSetDeferredLogForTesting(&CaptureLog);
  }
  void TearDown() override {
    OdbSetDeferredLogForTesting(nullptr);
    OdbSetAvailableMemoryForTesting(nullptr);
    gOdbMemoryBudget = m_savedBudget;
  }

  // Read when the fixture is constructed, before any application in the test body overwrites the
  // global budget.
  size_t m_savedBudget = gOdbMemoryBudget;
};

TEST_F(COdbStoreAppTest, HookNameCreatorAndFormats) {
  COdbStoreApp app;
  EXPECT_EQ(&app, gOdbHookApp);
  // The store's out-of-memory handler is the new-handler while it runs.
  EXPECT_EQ(&OutOfMemoryHandler, std::get_new_handler());
  char name[16] = {};
  EXPECT_EQ(7, app.GetName(name, sizeof name));
  EXPECT_STREQ("OdbApp", name);
  EXPECT_EQ(10u, app.DefaultCreator(nullptr));
  const COdbFileFormat* f500 = app.GetFileFormat(nullptr, true, 0x500, 77);
  ASSERT_NE(nullptr, f500);
  EXPECT_EQ(77u, f500->creator);
  EXPECT_EQ(6, f500->descriptors_per_entry);
  // The first creator seen for a version stays.
  EXPECT_EQ(f500, app.GetFileFormat(nullptr, false, 0x500, 99));
  EXPECT_EQ(77u, app.GetFileFormat(nullptr, false, 0x500, 99)->creator);
  // Takes the store's own way in: the installed provider forwards to this application, so the very
  // same record comes back.
  EXPECT_EQ(f500, OdbGetFileFormat(nullptr, false, 0x500, 1));
  const COdbFileFormat* f300 = app.GetFileFormat(nullptr, false, 0x300, 99);
  ASSERT_NE(nullptr, f300);
  EXPECT_EQ(4, f300->descriptors_per_entry);
  // Versions 0x300 and 0x301 differ in this flag alone, so the pair shows that each gets its own
  // row.
  EXPECT_FALSE(f300->stores_member_class);
  EXPECT_TRUE(app.GetFileFormat(nullptr, false, 0x301, 1)->stores_member_class);
  // There is no row for 0x502, and a near version is not used in its place.
  EXPECT_EQ(nullptr, app.GetFileFormat(nullptr, false, 0x502, 1));
}

TEST_F(COdbStoreAppTest, MemoryBudgetIsCapped) {
  // Three quarters of 2097152 is 1572864, which is below the cap.
  EXPECT_EQ(1572864u, OdbMemoryBudgetFor(2u * 1024 * 1024));
  EXPECT_EQ(4194304u, OdbMemoryBudgetFor(uint64_t{64} << 30));
  // Three times this value does not fit in 64 bits, so it goes through the branch that divides
  // first.
  EXPECT_EQ(4194304u, OdbMemoryBudgetFor(UINT64_MAX));
  EXPECT_EQ(0u, OdbMemoryBudgetFor(0));
  // Has to be set before the application is made, because the budget is computed once, in the
  // constructor.
  OdbSetAvailableMemoryForTesting([]() -> uint64_t { return 2u * 1024 * 1024; });
  COdbStoreApp small;
  EXPECT_EQ(1572864u, gOdbMemoryBudget);
  OdbSetAvailableMemoryForTesting(nullptr);
  COdbStoreApp large;
  EXPECT_EQ(4194304u, gOdbMemoryBudget);
}

TEST_F(COdbStoreAppTest, RunDeferredFiltersByTypeAndKeepsBusyOperations) {
  COdbStoreApp app;
  odb_ci_test::RegisterClasses();
  CIndexStore store;
  CCurrentStore current(&store);
  // The new item's first reference goes to hold, which keeps the record readable after the
  // operations have let go of theirs.
  auto* record = new CItem(kSubA, 3);
  COdbRefPtr<CItem> hold = COdbRefPtr<CItem>::Adopt(record);
  int frees = 0;
  app.PostDeferred(std::make_unique<COdbDeferredAdd>(&store, record, 1, 0));
  app.PostDeferred(std::make_unique<CProbe>(kOdbDeferredFreeType, [&] { return ++frees > 0; }));
  EXPECT_EQ(1, store.m_pendingAdds);
  EXPECT_EQ(2, record->GetRefCount());  // the fixture's and the operation's

  // A busy store makes the add report that it is not done, so it keeps its place at the front. The
  // probe stays for another reason: its type was not asked for.
  store.m_busy = true;
  app.RunDeferred(kOdbDeferredAddType);
  ASSERT_NE(nullptr, app.QueueForTesting());
  EXPECT_EQ(2u, app.QueueForTesting()->size());
  EXPECT_EQ(kOdbDeferredAddType, (*app.QueueForTesting())[0]->GetType());
  EXPECT_EQ(0, frees);
  EXPECT_EQ(-1, store.Count(kSubA, false));

  store.m_busy = false;
  // The add finishes and leaves the queue, and the probe slides into its place and is skipped
  // again because of its type.
  app.RunDeferred(kOdbDeferredAddType);
  EXPECT_EQ(1, store.Count(kSubA, false));
  EXPECT_EQ(0, store.m_pendingAdds);
  EXPECT_EQ(nullptr, store.m_currentDeferred);
  ASSERT_NE(nullptr, app.QueueForTesting());
  EXPECT_EQ(1u, app.QueueForTesting()->size());
  EXPECT_EQ(0, frees);
  app.RunDeferred(0);
  EXPECT_EQ(1, frees);
  // Storage released once empty; a later post makes the queue again.
  EXPECT_EQ(nullptr, app.QueueForTesting());
  app.PostDeferred(std::make_unique<COdbDeferredRemove>(&store, record, 1));
  EXPECT_EQ(1, store.m_pendingRemoves);
  // Idle work runs every type, so the remove needs no call of its own. The count is now 0, no
  // longer the -1 seen before the first add.
  app.OnIdle(0);
  EXPECT_EQ(0, store.Count(kSubA, false));
  EXPECT_EQ(0, store.m_pendingRemoves);
  EXPECT_EQ(nullptr, app.QueueForTesting());
}

TEST_F(COdbStoreAppTest, OperationPostedDuringAPassRunsInIt) {
  COdbStoreApp app;
  std::vector<int> order;
  app.PostDeferred(std::make_unique<CProbe>(-5, [&] {
    order.push_back(1);
    // Posting from inside Execute may make the vector move its entries, but not the running probe
    // itself. When the outer one is done and erased, the loop goes back to index 0 and finds this
    // one there.
    app.PostDeferred(std::make_unique<CProbe>(-5, [&] {
      order.push_back(2);
      return true;
    }));
    return true;
  }));
  app.RunDeferred(0);
  EXPECT_EQ((std::vector<int>{1, 2}), order);
  EXPECT_EQ(nullptr, app.QueueForTesting());
}

TEST_F(COdbStoreAppTest, RunningOperationIsNotRunAgainByANestedPass) {
  COdbStoreApp app;
  int runs = 0;
  app.PostDeferred(std::make_unique<CProbe>(-5, [&] {
    ++runs;
    // The nested pass sees only the running probe and skips it; without that check it would call
    // itself without end. The queue is not empty, so it survives for the outer pass to clean up.
    app.RunDeferred(0);
    return true;
  }));
  app.RunDeferred(0);
  EXPECT_EQ(1, runs);
  EXPECT_EQ(nullptr, app.QueueForTesting());
}

TEST_F(COdbStoreAppTest, RemoveDeferredOfAnUnqueuedOperationChangesNothing) {
  COdbStoreApp app;
  int deleted = 0;
  app.PostDeferred(std::make_unique<CProbe>(-5, [] { return false; }, &deleted));
  // Lives on the stack, so a RemoveDeferred that deleted what it did not find would be fatal here.
  // Both probes share the counter, which shows that neither was deleted.
  CProbe loose(-5, [] { return true; }, &deleted);
  app.RemoveDeferred(&loose);
  ASSERT_NE(nullptr, app.QueueForTesting());
  EXPECT_EQ(1u, app.QueueForTesting()->size());
  EXPECT_EQ(0, deleted);
  app.RemoveDeferred((*app.QueueForTesting())[0].get());
  EXPECT_EQ(1, deleted);
  EXPECT_EQ(nullptr, app.QueueForTesting());
}

TEST_F(COdbStoreAppTest, ThrowingOperationLeavesTheQueueAndGivesItsHoldsBack) {
  // Regression: an Execute that threw stayed queued, marked running, for
  // ever, holding its object and the store's pending count.
  COdbStoreApp app;
  odb_ci_test::RegisterClasses();
  auto store = std::make_unique<CIndexStore>();
  CCurrentStore current(store.get());
  auto* record = new CItem(kSubA, 3);
  COdbRefPtr<CItem> hold = COdbRefPtr<CItem>::Adopt(record);
  // An add whose class the registry does not know fails in the store.
  record->ChangeClassForTesting(99);
  app.PostDeferred(std::make_unique<COdbDeferredAdd>(store.get(), record, 1, 0));
  int later = 0;
  // Stands behind the failing add. The exception ends the pass before this one is reached, so it
  // is the single entry left.
  app.PostDeferred(std::make_unique<CProbe>(-5, [&] { return ++later > 0; }));
  EXPECT_EQ(2, record->GetRefCount());
  EXPECT_THROW(app.RunDeferred(0), CFileException);
  // Taking the failed add out of the queue deleted it, which gave back its reference: 2 becomes 1.
  EXPECT_EQ(1, record->GetRefCount());
  EXPECT_EQ(0, store->m_pendingAdds);
  EXPECT_EQ(nullptr, store->m_currentDeferred);
  ASSERT_NE(nullptr, app.QueueForTesting());
  EXPECT_EQ(1u, app.QueueForTesting()->size());
  EXPECT_FALSE((*app.QueueForTesting())[0]->IsRunning());
  ASSERT_EQ(1u, gLogged.size());

  // The idle path logs a failure and goes on; the store then closes.
  app.PostDeferred(std::make_unique<CProbe>(-5, []() -> bool { ThrowOSError(5, "test"); }));
  // The waiting probe runs first and finishes, then the new one throws. RunDeferred and OnIdle log
  // one line each, which makes 3 with the line from before.
  EXPECT_FALSE(app.OnIdle(0));
  EXPECT_EQ(1, later);
  EXPECT_EQ(3u, gLogged.size());
  EXPECT_EQ(nullptr, app.QueueForTesting());
  store.reset();
}

// A store destroyed while frees for it were still queued (its last
// ReleaseObjects stopped at a damaged extent) left them in the
// application's queue, naming a store that was gone.
TEST_F(COdbStoreAppTest, DestroyedStoreTakesItsQueuedOperationsAlong) {
  COdbStoreApp app;
  platform::ScopedTempFolder folder;
  int other_deleted = 0;
  {
    // The inner scope ends the store while the application and its queue live on.
    COdbObjectStore store;
    store.AttachFile(folder.Join("VT.database"));
    store.CreateFile();
    ASSERT_EQ(0, store.Open(kOdbAccessReadWrite, true));
    // Two frees of extents outside the file: the first fails the close's
    // run of the queue, the second stays queued.
    store.FreeSpaceDeferred(1u << 24, 64);
    store.FreeSpaceDeferred(1u << 25, 64);
    // Does not finish, so no pass removes it, and it names no store. It must survive the store's
    // end.
    app.PostDeferred(std::make_unique<CProbe>(-5, [] { return false; }, &other_deleted));
    ASSERT_EQ(2, store.GetPendingFrees());
  }
  // Only the operation of no store is left.
  ASSERT_NE(nullptr, app.QueueForTesting());
  EXPECT_EQ(1u, app.QueueForTesting()->size());
  EXPECT_EQ(0, other_deleted);
}

}  // namespace
