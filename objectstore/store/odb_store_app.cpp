/*
 * Starts and ends the object store along with the application object, hands out file-format
 * records and runs the queue of deferred operations. The store's format requests pass through
 * HookFileFormat to whichever application gOdbHookApp names. Posted operations wait in m_queue
 * until RunDeferred executes them, called for one type or, from OnIdle, for all. Execute and the
 * operations' destructors may call back into the queue, so the code looks entries up again after
 * each call. RunDeferred, RemoveDeferred and DropDeferredOf free the queue when its last entry
 * goes, so a null m_queue has to be expected everywhere.
 */
#include "objectstore/store/odb_store_app.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <new>

#include "objectstore/objects/odb_class_info.h"
#include "objectstore/classindex/odb_class_index_node.h"
#include "objectstore/store/odb_deferred.h"
#include "objectstore/format/odb_exception.h"
#include "objectstore/format/odb_file_format.h"
#include "objectstore/streams/odb_io_buffer.h"
#include "objectstore/objects/odb_kit_classes.h"
#include "objectstore/objects/odb_memory.h"
#include "objectstore/btree/odb_select.h"
#include "objectstore/objects/odb_store_base.h"

// Names the application constructed last. Destroying an older one leaves it alone; destroying the
// one it names sets it to null, even if an older application still exists.
COdbApp* gOdbHookApp = nullptr;

namespace {

bool gStarted = false;
// The application that started the object store ends it.
COdbApp* gStarter = nullptr;

struct FormatRow {
  uint32_t version;
  bool keeps_versions, index_class_ids, key_tags, member_class;
  uint16_t entries_per_node, descriptors_per_entry;
};
// Row i belongs to m_formats[i], so rows and kOdbFormatCount have to change together. A count
// above the number of rows would leave zeroed rows that match version 0.
constexpr FormatRow kFormats[kOdbFormatCount] = {
    {0x200, true, true, false, false, 16, 4}, {0x300, true, true, false, false, 16, 4},
    {0x301, true, true, false, true, 16, 4},  {0x400, true, true, true, true, 16, 6},
    {0x500, true, true, true, true, 16, 6},   {0x501, true, true, true, true, 16, 6},
};

// The provider is a plain function, so this one forwards to the current application's virtual
// GetFileFormat and lets an override take effect. With no application it answers null.
const COdbFileFormat* HookFileFormat(COdbStream* stream, bool for_writing, uint32_t version,
                                     uint32_t creator) {
  return gOdbHookApp != nullptr ? gOdbHookApp->GetFileFormat(stream, for_writing, version, creator)
                                : nullptr;
}

void DefaultLog(const char* text) { std::fprintf(stderr, "vorn-tallick: %s\n", text); }
OdbDeferredLogFunction gLog = &DefaultLog;

uint64_t UnlimitedMemory() { return std::numeric_limits<uint64_t>::max(); }
OdbAvailableMemoryFunction gAvailableMemory = &UnlimitedMemory;

void LogFailure(const COdbDeferred& operation, const char* what) {
  // A message longer than 255 characters is cut by snprintf, which still ends it with a zero.
  char text[256];
  std::snprintf(text, sizeof text, "deferred operation of type %d failed: %s",
                static_cast<int>(operation.GetType()), what);
  gLog(text);
}

}  // namespace

void OdbSetDeferredLogForTesting(OdbDeferredLogFunction function) {
  gLog = function != nullptr ? function : &DefaultLog;
}

void OdbSetAvailableMemoryForTesting(OdbAvailableMemoryFunction function) {
  gAvailableMemory = function != nullptr ? function : &UnlimitedMemory;
}

size_t OdbMemoryBudgetFor(uint64_t available_virtual) {
  // Divided first where the product would not fit in 64 bits.
  const uint64_t three_quarters = available_virtual > std::numeric_limits<uint64_t>::max() / 3
                                      ? available_virtual / 4 * 3
                                      : available_virtual * 3 / 4;
  // The minimum is taken in 64 bits before the cast, so a narrower size_t cannot cut the value.
  // 2097152 bytes available give 1572864; 8 MiB give 6291456, which is lowered to the cap of
  // 4194304.
  return static_cast<size_t>(std::min<uint64_t>(three_quarters, kOdbMemoryBudgetCap));
}

// ---------------------------------------------------------------------------
// COdbApp

COdbApp::COdbApp() {
  gOdbHookApp = this;
  if (!gStarted) {
    // Registration is explicit, so the classes are there before the key
    // functions are given out, whatever the order of static construction.
    OdbRegisterKitClasses();
    OdbRegisterClassIndexClasses();
    COdbPersistClassInfo::InitKeyFunctions();
    OdbInstallOutOfMemoryHandler();
    gStarted = true;
    gStarter = this;
  }
  // Set by every constructor and not just the starting one, because the destructor of the current
  // hook takes the provider away.
  OdbSetFileFormatProvider(&HookFileFormat);
}

COdbApp::~COdbApp() {
  // An application that has been replaced as the hook must not clear its successor's hook and
  // provider.
  if (gOdbHookApp == this) {
    gOdbHookApp = nullptr;
    OdbSetFileFormatProvider(nullptr);
  }
  if (gStarter == this) {
    // The end of the object store: the registry, the select descriptors and
    // the stream buffer pool go; the next application starts it again.
    COdbPersistClassInfo::ReleaseAll();
    COdbSelectClassInfo::DeleteAll();
    COdbIOBuffer::FreePool();
    OdbRemoveOutOfMemoryHandler();
    gStarter = nullptr;
    gStarted = false;
  }
}

int COdbApp::GetName(char* buffer, size_t capacity) {
  static const char kName[] = "OdbApp";
  if (buffer != nullptr && capacity > 0) {
    // One byte is kept for the terminator: capacity 4 gives "Odb" and a zero. Capacity 0 was ruled
    // out above, as capacity - 1 would wrap to a huge count.
    const size_t n = std::min(capacity - 1, sizeof kName - 1);
    std::memcpy(buffer, kName, n);
    buffer[n] = 0;
  }
  return static_cast<int>(sizeof kName);
}

const COdbFileFormat* COdbApp::GetFileFormat(COdbStream*, bool, uint32_t version,
                                             uint32_t creator) {
  for (int i = 0; i < kOdbFormatCount; ++i) {
    const FormatRow& row = kFormats[i];
    if (row.version != version) continue;
    if (m_formats[i] == nullptr) {
      // A record that cannot be made is not cached: the next call tries again.
      m_formats[i].reset(new (std::nothrow) COdbFileFormat(
          creator, row.version, row.keeps_versions, row.index_class_ids, row.key_tags,
          row.member_class, row.entries_per_node, row.descriptors_per_entry, 4, 4, 4));
    }
    // Null here means the record could not be allocated. The caller cannot tell that from an
    // unknown version, which also answers null.
    return m_formats[i].get();
  }
  return nullptr;
}

int COdbApp::FreeMemory(size_t bytes) { return COdbStoreBase::PurgeAllStores(bytes) ? 1 : 0; }

// ---------------------------------------------------------------------------
// COdbStoreApp

COdbStoreApp::COdbStoreApp() { gOdbMemoryBudget = OdbMemoryBudgetFor(gAvailableMemory()); }

COdbStoreApp::~COdbStoreApp() = default;

// A null operation is ignored. If the queue cannot grow, the failure is turned into the store's
// memory exception and the operation is deleted with the parameter.
void COdbStoreApp::PostDeferred(std::unique_ptr<COdbDeferred> operation) {
  if (operation == nullptr) return;
  try {
    if (m_queue == nullptr) m_queue = std::make_unique<std::vector<std::unique_ptr<COdbDeferred>>>();
    m_queue->push_back(std::move(operation));
  } catch (const std::bad_alloc&) {
    ThrowMemoryException();
  }
}

namespace {

// Sets an operation's running flag for a scope and puts the old value back.
class CRunning {
 public:
  explicit CRunning(COdbDeferred* operation) : m_operation(operation), m_saved(operation->IsRunning()) {
    operation->SetRunning(true);
  }
  // Also runs when Execute throws; a flag left set would make later passes skip the operation for
  // good. The operation must still exist here, so Execute must not have its own operation taken
  // out of the queue.
  ~CRunning() { m_operation->SetRunning(m_saved); }
  CRunning(const CRunning&) = delete;
  CRunning& operator=(const CRunning&) = delete;

 private:
  COdbDeferred* m_operation;
  bool m_saved;
};

}  // namespace

void COdbStoreApp::RunDeferred(int32_t type) {
  if (m_queue == nullptr) return;
  // Compares addresses and does not look into the operation. Answers the queue's size when it is
  // not there.
  auto find = [this](COdbDeferred* operation) -> size_t {
    for (size_t j = 0; j < m_queue->size(); ++j) {
      if ((*m_queue)[j].get() == operation) return j;
    }
    return m_queue->size();
  };
  // The queue is tested on every round because a nested run inside Execute may have emptied and
  // freed it.
  for (size_t i = 0; m_queue != nullptr && i < m_queue->size(); ++i) {
    // The plain pointer stays good when Execute posts more work: the vector may move its entries,
    // but the operation itself stays where it was allocated.
    COdbDeferred* operation = (*m_queue)[i].get();
    if (operation->IsRunning() || (type != 0 && type != operation->GetType())) continue;
    bool done = false;
    try {
      // Lives only inside the try block, so the flag is put back before the code below or the
      // handler deletes the operation.
      CRunning running(operation);
      // False means not finished: the operation keeps its place for a later pass.
      done = operation->Execute();
    } catch (const std::exception& e) {
      LogFailure(*operation, e.what());
      // A failed operation is not retried for ever: it leaves the queue and
      // gives back its reference and pending count.
      const size_t at = find(operation);
      if (m_queue != nullptr && at < m_queue->size()) m_queue->erase(m_queue->begin() + static_cast<long>(at));
      if (m_queue != nullptr && m_queue->empty()) m_queue.reset();
      throw;
    }
    if (done && m_queue != nullptr) {
      // A nested run may have moved it: find it again.
      const size_t at = find(operation);
      if (at < m_queue->size()) {
        // Moved out first, so that its destructor runs only when the queue and i agree again; it
        // may call back into the queue.
        std::unique_ptr<COdbDeferred> finished = std::move((*m_queue)[at]);
        m_queue->erase(m_queue->begin() + static_cast<long>(at));
        // Continues at the place the finished operation left. If it was at 2 and a nested run
        // removed one entry before it, at is 1, and the entry that slides into 1 is looked at
        // next.
        i = at;
        --i;  // wraps for 0; the loop's ++i brings it back
        finished.reset();
      }
    }
  }
  if (m_queue != nullptr && m_queue->empty()) m_queue.reset();
}

void COdbStoreApp::RemoveDeferred(COdbDeferred* operation) {
  if (m_queue == nullptr) return;
  for (size_t j = 0; j < m_queue->size(); ++j) {
    if ((*m_queue)[j].get() == operation) {
      m_queue->erase(m_queue->begin() + static_cast<long>(j));
      break;
    }
  }
  if (m_queue->empty()) m_queue.reset();
}

void COdbStoreApp::DropDeferredOf(COdbStoreBase* store) {
  if (m_queue == nullptr || store == nullptr) return;
  // Taken out first and deleted after: their destructors give back the
  // store's pending counts and may reach the queue.
  std::vector<std::unique_ptr<COdbDeferred>> dropped;
  for (size_t j = 0; j < m_queue->size();) {
    std::unique_ptr<COdbDeferred>& operation = (*m_queue)[j];
    // A running operation stays because its Execute is still on the call stack and its flag is
    // written once more when that returns.
    if (operation->GetStore() == store && !operation->IsRunning()) {
      dropped.push_back(std::move(operation));
      m_queue->erase(m_queue->begin() + static_cast<long>(j));
    } else {
      ++j;
    }
  }
  if (m_queue->empty()) m_queue.reset();
  dropped.clear();
}

// Answers 1 whatever the purge reports, where COdbApp::FreeMemory passes the result on.
int COdbStoreApp::FreeMemory(size_t bytes) {
  COdbStoreBase::PurgeAllStores(bytes);
  return 1;
}

bool COdbStoreApp::OnIdle(long count) {
  const bool more = COdbApp::OnIdle(count);
  try {
    // A failing operation is logged inside RunDeferred and again below, so one failure gives two
    // lines. Operations behind it wait for the next call.
    RunDeferred(0);
  } catch (const std::exception& e) {
    char text[256];
    std::snprintf(text, sizeof text, "idle deferred work stopped: %s", e.what());
    gLog(text);
  }
  return more;
}
