// The object store's working values and the per-thread context that keeps a
// copy of them for every store thread.
//
// The object store is not thread-safe by itself. Its tree walks read a few
// process-wide values (below) and its streams hold pool buffers that belong
// to the thread using them. Store threads run one at a time under the single
// store lock (store_lock.h); each one saves these values, and detaches the
// stream buffers it uses, when it gives the lock up, and puts them back when
// it takes the lock again (COdbThreadContext::Save and Restore, run by
// CStoreThread's Lock and Unlock). So every store thread sees its own state.
//
// Threads: the globals and every context are touched only by the thread that
// holds the store lock (REQUIRES: the store lock is held, for all below).
#ifndef VT_FOUNDATION_STORE_CONTEXT_H_
#define VT_FOUNDATION_STORE_CONTEXT_H_

#include <cstdint>

class COdbObjectStore;
class COdbIOBuffer;
class CThreadWaitList;

// The store whose file is read.
extern COdbObjectStore* gOdbCurrentStore;
// The store holding the members of the index being walked.
extern COdbObjectStore* gOdbMemberStore;
// The node class of the tree being walked.
extern uint32_t gOdbCurrentClassID;
// The class of the objects in the index being walked.
extern uint32_t gOdbCurrentObjectID;
// The index's key field, a four-character code; 'null' when none.
extern uint32_t gOdbCurrentKeyTag;

inline constexpr uint32_t kOdbNullTag = 0x6E756C6C;  // "null"

// One copy of the five working values.
struct COdbWorkingValues {
  COdbObjectStore* currentStore = nullptr;
  COdbObjectStore* memberStore = nullptr;
  uint32_t currentClassID = 0;
  uint32_t currentObjectID = 0;
  uint32_t currentKeyTag = kOdbNullTag;

  // The globals as they are now.
  static COdbWorkingValues Capture();
  // Puts these values into the globals.
  void Apply() const;
};

// The stream buffers a context keeps while its thread does not hold the
// store lock: the read buffer of the current store's stream (with the read
// position in it) and the write buffer of that stream or of the member
// stream. Null when none.
struct COdbSavedBuffers {
  COdbIOBuffer* readBuffer = nullptr;
  uint32_t readPosition = 0;
  COdbIOBuffer* writeBuffer = nullptr;
};

class COdbThreadContext;

// How stream buffers are taken from and given back to the current store's
// streams. The object store installs one (SetOdbBufferHandover) when it
// starts; without one, contexts keep and restore only the working values.
class COdbBufferHandover {
 public:
  virtual ~COdbBufferHandover() = default;
  // With the working values of `context` still current: moves the read
  // buffer that belongs to `context` (and its position) and the write buffer
  // out of the current store's streams into `saved`.
  virtual void Save(COdbThreadContext& context, COdbSavedBuffers* saved) = 0;
  // After the working values were put back: gives `saved` back to the
  // current store's streams (clearing the stream's read buffer when none was
  // saved) and empties `saved`.
  virtual void Restore(COdbThreadContext& context, COdbSavedBuffers* saved) = 0;
  // Gives held buffers back to the shared buffer pool (the context ends) and
  // empties `saved`.
  virtual void GiveBack(COdbSavedBuffers* saved) = 0;
};

// Installs the hand-over (null removes it). The object store calls it once
// at its start and once at its end, holding the store lock.
void SetOdbBufferHandover(COdbBufferHandover* handover);
COdbBufferHandover* OdbBufferHandover();

// The object store's view of a store thread. CStoreThread implements it.
class COdbThreadContext {
 public:
  // Copies the working values of the moment (the new thread starts with the
  // state of the thread that created it).
  explicit COdbThreadContext(uint32_t flags);
  // Gives back stream buffers still held, under the store lock (the object
  // may be destroyed on a thread that does not hold it).
  virtual ~COdbThreadContext();
  COdbThreadContext(const COdbThreadContext&) = delete;
  COdbThreadContext& operator=(const COdbThreadContext&) = delete;

  // Queues the calling thread (this context's) at the end of `list` waiting
  // for `awaited` and suspends it, store lock released, until another thread
  // takes it out with RemoveWaiter. Interrupts are held off meanwhile, so an
  // interrupt takes effect at the thread's next ordinary wait. Returns the
  // wake value (0 for a normal wake-up). `wait` is kept for the caller's
  // sake: the lock classes decide themselves whether to wait at all.
  // REQUIRES: called by this context's own thread, holding the store lock.
  virtual int32_t WaitOn(CThreadWaitList* list, uintptr_t awaited, int wait) = 0;
  // Takes this context's thread out of `list` and wakes it. Returns 0.
  // REQUIRES: the store lock is held; the thread is queued in `list`.
  virtual int32_t RemoveWaiter(CThreadWaitList* list) = 0;
  // Lets the other store threads run: about 5 ms with the store lock given
  // up and interrupts held off. REQUIRES: called by this context's thread.
  virtual void Yield(int32_t argument) = 0;
  // Mode 1 blocks the thread unless it is blocked; modes 0 and 2 wake it
  // when it is blocked.
  virtual void Signal(int32_t mode, int32_t argument) = 0;
  virtual void SetWakeValue(int32_t value) = 0;

  // Keeps the working values (and stream buffers) of the moment.
  virtual void Save();
  // Puts the kept working values (and stream buffers) back.
  virtual void Restore();
  // Restore, the entry function (its result becomes the wake value), Save.
  virtual void RunEntry();

  uintptr_t Awaited() const { return m_awaited; }
  void SetAwaited(uintptr_t awaited) { m_awaited = awaited; }
  uint32_t ContextFlags() const { return m_flags; }
  // 2 for the main thread's context (flag 0x1000), else 1.
  int32_t Mode() const { return m_mode; }
  const COdbWorkingValues& SavedValues() const { return m_saved; }
  COdbSavedBuffers& SavedBuffers() { return m_buffers; }
  void SetEntry(int32_t (*entry)(void*), void* argument) {
    m_entry = entry;
    m_entryArgument = argument;
  }

 private:
  uintptr_t m_awaited = 0;
  uint32_t m_flags;
  int32_t (*m_entry)(void*) = nullptr;
  void* m_entryArgument = nullptr;
  COdbSavedBuffers m_buffers;
  COdbWorkingValues m_saved;
  int32_t m_mode;
};

// The calling thread's context: its CStoreThread part, or null when the
// calling thread is not a store thread.
COdbThreadContext* CurrentOdbContext();

#endif  // VT_FOUNDATION_STORE_CONTEXT_H_
