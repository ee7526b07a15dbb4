// CContentStream is the buffered stream over a page record's stored content
// (the response head followed by the body): the base of the content writer,
// which only writes, and the content reader, which only reads. Each answers
// 1009 for the direction it does not have. See content_writer.h and
// content_reader.h.
#ifndef VT_ENGINE_CACHE_CONTENT_STREAM_H_
#define VT_ENGINE_CACHE_CONTENT_STREAM_H_

#include <cstdint>

#include "foundation/buffered_stream.h"

class CContentStream : public CBufferedStream {
 public:
  // The writer's buffer: what it collects before storing one block.
  static constexpr uint32_t kBufferSize = 16384;

  explicit CContentStream(uint32_t write_buffer_size) : CBufferedStream(write_buffer_size) {}

 protected:
  int RawWriteChain(CBuffer*) override { return 1009; }
  int RawReadChain(CBuffer** chain) override {
    *chain = nullptr;
    return 1009;
  }
};

#endif  // VT_ENGINE_CACHE_CONTENT_STREAM_H_
