/*
 * Holds the published observer and withdraws it on destruction.
 */
#include "engine/cache/compact_observer.h"

CCompactObserver* gCompactObserver = nullptr;

CCompactObserver::~CCompactObserver() {
  // Another observer published since then stays in place.
  if (gCompactObserver == this) gCompactObserver = nullptr;
}
