// CThreadWaitList: the store threads waiting on one of the object store's
// own locks, oldest first, chained through each thread's next-waiter link.
// The store's lock classes derive from it; threads join with WaitOn and leave
// with RemoveWaiter (store_context.h).
//
// Threads: changed and read only by a thread that holds the store lock.
#ifndef VT_FOUNDATION_THREAD_WAIT_LIST_H_
#define VT_FOUNDATION_THREAD_WAIT_LIST_H_

#include <cstdint>

class CStoreThread;

class CThreadWaitList {
 public:
  CThreadWaitList() = default;
  virtual ~CThreadWaitList() = default;
  CThreadWaitList(const CThreadWaitList&) = delete;
  CThreadWaitList& operator=(const CThreadWaitList&) = delete;

  // The first waiting thread whose awaited value is `awaited`, or null.
  CStoreThread* FindWaiter(uintptr_t awaited) const;
  CStoreThread* FirstWaiter() const { return m_first; }

 private:
  friend class CStoreThread;
  CStoreThread* m_first = nullptr;
};

#endif  // VT_FOUNDATION_THREAD_WAIT_LIST_H_
