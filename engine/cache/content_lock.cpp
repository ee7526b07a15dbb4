#include "engine/cache/content_lock.h"

CLock& ContentAttachLock() {
  // Never destroyed: a writer or reader released at exit still finds it.
  static CLock* lock = new CLock;
  return *lock;
}
