// The object store's hook into the program: the application object.
// COdbApp starts the object store once (the class registry's key functions,
// the out-of-memory handler, the store-thread start hook), answers the
// store's call-backs (its name, notifications, the file-format record of
// each file version, the default creator code, memory release) and makes
// itself the hook (gOdbHookApp). COdbStoreApp adds the memory budget and the
// queue of deferred operations, which the store runs for its own type after
// an operation and the idle processing runs in full.
//
// The framework's application class (with the UI loop that calls OnIdle when
// its queue is empty) is not part of the store; OnIdle here is the store's
// share of the idle work, which the program's application calls under the
// store lock.
//
// Threads: construction and destruction at start and shutdown on one
// thread; everything else under the store lock.
#ifndef VT_OBJECTSTORE_STORE_ODB_STORE_APP_H_
#define VT_OBJECTSTORE_STORE_ODB_STORE_APP_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class COdbDeferred;
class COdbStoreBase;
class COdbFileFormat;
class COdbStream;

inline constexpr int kOdbFormatCount = 6;
inline constexpr uint32_t kOdbDefaultCreator = 10;
inline constexpr size_t kOdbMemoryBudgetCap = 4194304;

class COdbApp {
 public:
  COdbApp();
  virtual ~COdbApp();
  COdbApp(const COdbApp&) = delete;
  COdbApp& operator=(const COdbApp&) = delete;

  // Copies "OdbApp" with its terminator into `buffer` (cut to `capacity`);
  // answers 7, the length with the terminator.
  virtual int GetName(char* buffer, size_t capacity);
  // 0x100/0x101 around a format conversion, 0x200/0x201 around an index
  // update. Nothing here.
  virtual void Notify(int /*code*/) {}
  // The shared record of a known version (0x200, 0x300, 0x301, 0x400,
  // 0x500, 0x501), made on first demand with that call's creator; null for
  // any other version. Owned by the application.
  virtual const COdbFileFormat* GetFileFormat(COdbStream* stream, bool for_writing,
                                              uint32_t version, uint32_t creator);
  virtual uint32_t DefaultCreator(COdbStream* /*stream*/) { return kOdbDefaultCreator; }
  // The queue takes ownership.
  virtual void PostDeferred(std::unique_ptr<COdbDeferred> operation) = 0;
  // Runs queued operations of `type` (0: all).
  virtual void RunDeferred(int32_t type) = 0;
  // Takes `operation` out of the queue and deletes it; nothing when it is
  // not queued (the caller keeps it then).
  virtual void RemoveDeferred(COdbDeferred* operation) = 0;
  // Deletes the queued operations of `store` that are not running: the
  // store is going away, and they would name it after it is gone.
  virtual void DropDeferredOf(COdbStoreBase* /*store*/) {}
  // Asks the open stores to purge; answers what they answered.
  virtual int FreeMemory(size_t bytes);
  // The framework's idle work; answers whether more is wanted.
  virtual bool OnIdle(long /*count*/) { return false; }

 private:
  std::unique_ptr<COdbFileFormat> m_formats[kOdbFormatCount];
};

// The deferred operation that failed, for the log; default writes to
// standard error. Tests replace it (null restores the default).
using OdbDeferredLogFunction = void (*)(const char* text);
void OdbSetDeferredLogForTesting(OdbDeferredLogFunction function);

class COdbStoreApp : public COdbApp {
 public:
  COdbStoreApp();
  ~COdbStoreApp() override;

  void PostDeferred(std::unique_ptr<COdbDeferred> operation) override;
  // Runs the queue from its start while the index is below its current
  // count (operations posted meanwhile run in the same pass), skipping
  // running ones and other types; done ones are deleted. An operation whose
  // Execute throws is taken out and deleted (its reference and pending
  // count given back), logged, and the exception passed on.
  void RunDeferred(int32_t type) override;
  void RemoveDeferred(COdbDeferred* operation) override;
  void DropDeferredOf(COdbStoreBase* store) override;
  int FreeMemory(size_t bytes) override;
  // COdbApp::OnIdle, then every deferred operation. A failure is logged and
  // goes no further, so idle processing never unwinds through its caller's
  // store lock.
  bool OnIdle(long count) override;

  // The queue, or null while nothing is queued (tests).
  const std::vector<std::unique_ptr<COdbDeferred>>* QueueForTesting() const {
    return m_queue.get();
  }

 private:
  std::unique_ptr<std::vector<std::unique_ptr<COdbDeferred>>> m_queue;
};

// The application that the store calls back, or null. Every COdbApp makes
// itself the hook when constructed and clears it when destroyed.
extern COdbApp* gOdbHookApp;

// The budget from the available virtual memory: three quarters of it, at
// most 4194304 bytes.
size_t OdbMemoryBudgetFor(uint64_t available_virtual);
// The available virtual memory the budget is computed from; the default
// answers "unlimited" (the budget is then the cap). Tests replace it (null
// restores the default).
using OdbAvailableMemoryFunction = uint64_t (*)();
void OdbSetAvailableMemoryForTesting(OdbAvailableMemoryFunction function);

#endif  // VT_OBJECTSTORE_STORE_ODB_STORE_APP_H_
