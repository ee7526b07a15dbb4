// CCompactObserver is told before and after the cache database trims or
// compacts its file at close, which can take a while (the application shows
// a wait notice meanwhile). The application publishes its observer in
// gCompactObserver; the observer's destructor clears it.
//
// Threads: set and cleared at the application's start and end; called by the
// content cache thread under the store lock.
#ifndef VT_ENGINE_CACHE_COMPACT_OBSERVER_H_
#define VT_ENGINE_CACHE_COMPACT_OBSERVER_H_

class CCompactObserver {
 public:
  CCompactObserver() = default;
  // Clears gCompactObserver when it names this observer.
  virtual ~CCompactObserver();
  CCompactObserver(const CCompactObserver&) = delete;
  CCompactObserver& operator=(const CCompactObserver&) = delete;

  virtual void OnCompactBegin() {}
  virtual void OnCompactEnd() {}
};

// The application's observer, or null.
extern CCompactObserver* gCompactObserver;

#endif  // VT_ENGINE_CACHE_COMPACT_OBSERVER_H_
