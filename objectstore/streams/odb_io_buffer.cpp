// The buffer pool and its hand-over between store threads. A store thread
// that gives up the store lock takes its buffers off the current store's
// streams (they stay in use, owned by its context) and puts them back when
// it has the lock again; meanwhile other threads use other buffers. A
// buffer is taken back only by its owner, and only a read buffer.
#include "objectstore/streams/odb_io_buffer.h"

#include <chrono>
#include <memory>
#include <thread>

#include "foundation/store_context.h"
#include "foundation/thread.h"
#include "objectstore/streams/odb_container_stream.h"
#include "objectstore/objects/odb_store_base.h"

// A buffer's data is poisoned for AddressSanitizer while it lies in the pool,
// so a stream that goes on using a buffer it gave back is reported.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VT_ODB_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VT_ODB_ASAN 1
#endif
#ifdef VT_ODB_ASAN
#include <sanitizer/asan_interface.h>
#define VT_ODB_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define VT_ODB_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define VT_ODB_POISON(p, n) ((void)(p), (void)(n))
#define VT_ODB_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

class COdbStreamHandover final : public COdbBufferHandover {
 public:
  void Save(COdbThreadContext& context, COdbSavedBuffers* saved) override {
    COdbStoreBase* store = OdbCurrentStore();
    if (store == nullptr) return;
    if (COdbContainerStream* main = store->GetMainStream()) {
      COdbIOBuffer* r = main->m_read;
      if (r != nullptr && r->owner == &context) {
        saved->readBuffer = main->DetachReadBuffer(&saved->readPosition);
      }
    }
    if (COdbContainerStream* writer = WriteStream(store)) {
      COdbIOBuffer* w = writer->m_write;
      if (w != nullptr && w->owner == &context) saved->writeBuffer = writer->DetachWriteBuffer();
    }
  }

  void Restore(COdbThreadContext& context, COdbSavedBuffers* saved) override {
    COdbStoreBase* store = OdbCurrentStore();
    COdbIOBuffer* r = Own(std::exchange(saved->readBuffer, nullptr), context);
    COdbIOBuffer* w = Own(std::exchange(saved->writeBuffer, nullptr), context);
    COdbContainerStream* main = store != nullptr ? store->GetMainStream() : nullptr;
    if (main != nullptr) {
      // Without a saved read buffer the stream's (another thread's left
      // over, or none) is dropped: read buffers hold nothing unsaved.
      if (r != nullptr && r->stream == main) {
        main->AttachReadBuffer(r, saved->readPosition);
        r = nullptr;
      } else {
        main->ReleaseReadBuffer();
      }
    }
    COdbContainerStream* writer = store != nullptr ? WriteStream(store) : nullptr;
    if (w != nullptr && writer != nullptr && w->stream == writer) {
      writer->AttachWriteBuffer(w);
      w = nullptr;
    }
    GiveBackBuffer(r);
    GiveBackBuffer(w);
  }

  void GiveBack(COdbSavedBuffers* saved) override {
    GiveBackBuffer(std::exchange(saved->readBuffer, nullptr));
    GiveBackBuffer(std::exchange(saved->writeBuffer, nullptr));
  }

 private:
  static COdbContainerStream* WriteStream(COdbStoreBase* store) {
    COdbContainerStream* member = store->GetMemberStream();
    return member != nullptr ? member : store->GetMainStream();
  }
  // The saved buffer when it is still this context's: a stream that ended
  // meanwhile gave its buffers back, and another thread may hold them now.
  static COdbIOBuffer* Own(COdbIOBuffer* b, const COdbThreadContext& context) {
    return b != nullptr && b->in_use != 0 && b->owner == &context ? b : nullptr;
  }
  // A buffer that its stream no longer names goes back to the pool.
  static void GiveBackBuffer(COdbIOBuffer* b) {
    if (b == nullptr || b->in_use == 0) return;
    if (b->stream != nullptr && (b->stream->m_read == b || b->stream->m_write == b)) return;
    b->Release();
  }
};

namespace {

std::unique_ptr<COdbIOBuffer[]> gPool;
COdbStreamHandover gHandover;

COdbIOBuffer* Pool() {
  if (gPool == nullptr) {
    gPool.reset(new COdbIOBuffer[kOdbIOBufferCount]());
    for (int i = 0; i < kOdbIOBufferCount; ++i) {
      VT_ODB_POISON(gPool[i].data, sizeof gPool[i].data);
    }
  }
  return gPool.get();
}

// Lets the other store threads run (and give buffers back) for a while.
void WaitForBuffer() {
  if (CThread* thread = CurrentThread()) {
    thread->Sleep(static_cast<int32_t>(kOdbYieldMs));
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(kOdbYieldMs));
  }
}

}  // namespace

OdbBufferOwner OdbCurrentBufferOwner() { return CurrentOdbContext(); }

void COdbIOBuffer::InstallHandover() {
  if (OdbBufferHandover() == nullptr) SetOdbBufferHandover(&gHandover);
}

COdbIOBuffer* COdbIOBuffer::Get(COdbContainerStream* stream, bool for_reading, uint32_t mark) {
  InstallHandover();
  COdbIOBuffer* pool = Pool();
  for (;;) {
    const OdbBufferOwner me = OdbCurrentBufferOwner();
    for (int i = 0; i < kOdbIOBufferCount; ++i) {
      COdbIOBuffer& e = pool[i];
      const bool free_element = e.in_use == 0;
      const bool my_read_buffer = e.in_use != 0 && e.IsReadBuffer() && e.owner == me;
      if (!free_element && !my_read_buffer) continue;
      if (!free_element && e.stream != nullptr && e.stream->m_read == &e) {
        e.stream->m_read = nullptr;
      }
      e.stream = stream;
      e.file_mark = mark;
      e.valid_start = for_reading ? static_cast<int32_t>(kOdbIOBufferSize) : 0;
      e.position = for_reading ? kOdbIOBufferSize : 0;
      e.high_water = 0;
      e.count = 0;
      e.in_use = 1;
      e.owner = me;
      VT_ODB_UNPOISON(e.data, sizeof e.data);
      return &e;
    }
    WaitForBuffer();
  }
}

void COdbIOBuffer::Release() {
  stream = nullptr;
  in_use = 0;
  VT_ODB_POISON(data, sizeof data);
}

void COdbIOBuffer::ForgetStream(const COdbContainerStream* stream) {
  if (gPool == nullptr) return;
  for (int i = 0; i < kOdbIOBufferCount; ++i) {
    if (gPool[i].stream == stream) gPool[i].Release();
  }
}

void COdbIOBuffer::FreePool() {
  if (OdbBufferHandover() == &gHandover) SetOdbBufferHandover(nullptr);
  if (gPool != nullptr) {
    for (int i = 0; i < kOdbIOBufferCount; ++i) VT_ODB_UNPOISON(gPool[i].data, sizeof gPool[i].data);
  }
  gPool.reset();
}

int COdbIOBuffer::InUseCountForTesting() {
  int n = 0;
  for (int i = 0; i < kOdbIOBufferCount; ++i) n += Pool()[i].in_use != 0;
  return n;
}
