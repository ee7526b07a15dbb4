/*
 * Checks CBufferedStream through a fake kind that logs each raw write and serves reads from a
 * queue of chains. The tests queue chains or set an error to answer, drive the public calls, then
 * compare the logged writes, the bytes read and the counters. Pattern makes recognisable data,
 * while Bytes and Lengths flatten a chain into its content and its segment sizes. Chains taken out
 * of a stream belong to the test, which releases them; those left in the queue are released by the
 * fake's destructor.
 */
#include "foundation/buffered_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "foundation/heap_buffer.h"
#include "foundation/test_util.h"

namespace {

// A kind that records what it is asked to write and reads from a queue.
class CRecordingStream : public CBufferedStream {
 public:
  // The bytes are copied because the chain is only borrowed during the call. The address is kept
  // just for comparison, to tell a view on the caller's block from a copy in the write buffer.
  struct RawWrite {
    std::string bytes;
    const void* data;  // where the first segment's bytes were
    int segments;
  };

  explicit CRecordingStream(uint32_t size) : CBufferedStream(size) {}
  ~CRecordingStream() override {
    for (CBuffer* chain : to_read) ReleaseChain(chain);
  }

  // Queues a chain of segments holding these texts.
  void QueueChain(const std::vector<std::string>& segments) {
    CBuffer* head = nullptr;
    CBuffer* tail = nullptr;
    for (const std::string& text : segments) {
      auto* segment = new CHeapBuffer(static_cast<uint32_t>(text.size()));
      // An empty text still makes a segment, of length 0, which lets a test put a gap in the
      // middle of a chain.
      if (!text.empty()) std::memcpy(segment->Data(), text.data(), text.size());
      if (head == nullptr) {
        head = segment;
      } else {
        tail->SetNext(segment);
      }
      tail = segment;
    }
    to_read.push_back(head);
  }

  std::vector<RawWrite> writes;
  int write_error = 0;
  std::deque<CBuffer*> to_read;
  int read_error_at_end = kErrEndOfData;

 protected:
  int RawWriteChain(CBuffer* chain) override {
    RawWrite w{"", chain ? chain->Data() : nullptr, 0};
    for (CBuffer* s = chain; s != nullptr; s = s->Next()) {
      w.bytes.append(reinterpret_cast<const char*>(s->Data()), s->Length());
      ++w.segments;
    }
    writes.push_back(w);
    return write_error;
  }
  int RawReadChain(CBuffer** chain) override {
    if (to_read.empty()) return read_error_at_end;
    *chain = to_read.front();
    to_read.pop_front();
    return 0;
  }
};

// Repeats 23 characters from `seed`. Since 1460 is not a multiple of 23 (63 rounds and 11 over),
// data shifted by a packet length does not line up. Seeds 'a' and 'A' give a to w and A to W, so
// two such blocks share no character.
std::string Pattern(size_t n, char seed = 'a') {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i % 23);
  return s;
}

std::vector<uint32_t> Lengths(const CBuffer* chain) {
  std::vector<uint32_t> lengths;
  for (; chain != nullptr; chain = chain->Next()) lengths.push_back(chain->Length());
  return lengths;
}

std::string Bytes(const CBuffer* chain) {
  std::string s;
  for (; chain != nullptr; chain = chain->Next()) {
    s.append(reinterpret_cast<const char*>(chain->Data()), chain->Length());
  }
  return s;
}

TEST(CBufferedStreamTest, SmallWritesWaitForFlush) {
  CRecordingStream stream(CBufferedStream::kPacketBufferSize);
  std::string text = Pattern(100);
  ASSERT_VT_OK(stream.Write(text.data(), text.size()));
  EXPECT_TRUE(stream.writes.empty());
  ASSERT_VT_OK(stream.Flush());
  ASSERT_EQ(1u, stream.writes.size());
  EXPECT_EQ(text, stream.writes[0].bytes);
  EXPECT_EQ(1, stream.writes[0].segments);
  EXPECT_EQ(100u, stream.BytesWritten());
  ASSERT_VT_OK(stream.Flush());
  EXPECT_EQ(1u, stream.writes.size()) << "an empty buffer is not written";
}

// The rule for a block larger than the free room: flush, then copy it when it
// fits the empty buffer, else hand the caller's bytes over as they are.
TEST(CBufferedStreamTest, WritesLargerThanTheRoom) {
  struct Case {
    size_t first, second;
    std::vector<size_t> raw_lengths;  // before the final Flush
    bool second_copied;
  } cases[] = {
      {0, 5000, {5000}, false},
      {100, 5000, {100, 5000}, false},
      {1000, 1000, {1000}, true},
      {0, 1460, {}, true},
      {1, 1460, {1}, true},
      {0, 1461, {1461}, false},
  };
  // Each row follows from the 1460-byte capacity. For {1, 1460} the room is 1459, so the single
  // byte is flushed and the second block then fits exactly and is copied; for {0, 1461} it cannot
  // fit even an empty buffer and goes out directly. An empty first block makes no raw write at
  // all.
  for (const Case& c : cases) {
    CRecordingStream stream(CBufferedStream::kPacketBufferSize);
    std::string a = Pattern(c.first, 'a'), b = Pattern(c.second, 'A');
    ASSERT_VT_OK(stream.Write(a.data(), a.size()));
    ASSERT_VT_OK(stream.Write(b.data(), b.size()));
    std::vector<size_t> lengths;
    for (const auto& w : stream.writes) lengths.push_back(w.bytes.size());
    EXPECT_EQ(c.raw_lengths, lengths) << c.first << "+" << c.second;
    if (!c.second_copied) {
      EXPECT_EQ(static_cast<const void*>(b.data()), stream.writes.back().data)
          << "written without a copy";
    }
    ASSERT_VT_OK(stream.Flush());
    std::string all;
    for (const auto& w : stream.writes) all += w.bytes;
    EXPECT_EQ(a + b, all);
    EXPECT_EQ(a.size() + b.size(), stream.BytesWritten());
  }
}

TEST(CBufferedStreamTest, FirstErrorSticksUntilReset) {
  CRecordingStream stream(CBufferedStream::kPacketBufferSize);
  stream.QueueChain({"unread"});
  stream.write_error = kErrReset;
  ASSERT_VT_OK(stream.PutChar('x'));
  EXPECT_VT_ERROR(kErrReset, stream.Flush());
  EXPECT_EQ(1u, stream.BytesWritten()) << "a failed chain counts";
  stream.write_error = 0;  // the error stays even when the kind recovers
  EXPECT_VT_ERROR(kErrReset, stream.PutChar('y'));
  EXPECT_VT_ERROR(kErrReset, stream.Write("abc", 3));
  EXPECT_VT_ERROR(kErrReset, stream.Flush());
  // A non-null start value, never dereferenced, shows that GetChain clears the result even when it
  // fails at once.
  CBuffer* chain = reinterpret_cast<CBuffer*>(1);
  EXPECT_VT_ERROR(kErrReset, stream.GetChain(&chain));
  EXPECT_EQ(nullptr, chain);
  EXPECT_EQ(-1, stream.GetChar());
  EXPECT_EQ(1u, stream.writes.size()) << "nothing reached the kind after the error";
  EXPECT_EQ(0u, stream.UnreadInWindow());

  stream.Reset();
  EXPECT_VT_OK(stream.Error());
  // The queued chain was untouched: with the error pending neither GetChain nor GetChar reached
  // RawReadChain.
  EXPECT_EQ('u', stream.GetChar());
  ASSERT_VT_OK(stream.PutChar('z'));
  ASSERT_VT_OK(stream.Flush());
  EXPECT_EQ("z", stream.writes.back().bytes);
}

// Without a write buffer PutChar waited for room that never came.
TEST(CBufferedStreamTest, StreamWithoutBufferWritesStraightThrough) {
  CRecordingStream stream(0);
  ASSERT_VT_OK(stream.PutChar('a'));
  ASSERT_VT_OK(stream.Write("bcd", 3));
  ASSERT_VT_OK(stream.Flush());
  ASSERT_EQ(2u, stream.writes.size());
  EXPECT_EQ("a", stream.writes[0].bytes);
  EXPECT_EQ("bcd", stream.writes[1].bytes);
}

TEST(CBufferedStreamTest, ReadsAcrossSegmentsThenEnds) {
  CRecordingStream stream(CBufferedStream::kPacketBufferSize);
  // The empty middle segment makes GetChar fill twice in a row.
  stream.QueueChain({"ab", "", "cd"});
  // The literal is split because 'e' is a hex digit and would otherwise join the \xff escape.
  stream.QueueChain({"\xff" "e"});
  std::string got;
  for (int c; (c = stream.GetChar()) != -1;) {
    got.push_back(static_cast<char>(c));
    // 'c' is the first byte of its segment, the earliest place where a byte can still be put back.
    if (c == 'c') {
      stream.UngetChar('c');
      EXPECT_EQ('c', stream.GetChar());
    }
  }
  EXPECT_EQ("abcd\xff" "e", got) << "0xFF reads as a byte, not as the end";
  EXPECT_VT_ERROR(kErrEndOfData, stream.Error());
  // 2 + 0 + 2 + 2 bytes; the byte put back and read again is not counted twice, since counting is
  // done per chain.
  EXPECT_EQ(6u, stream.BytesRead());

  CRecordingStream reader(0);
  reader.QueueChain({"0123", "4567"});
  char buffer[6];
  ASSERT_VT_OK(reader.Read(buffer, 6));
  EXPECT_EQ("012345", std::string(buffer, 6));
  uint16_t word = 0;
  ASSERT_VT_OK(reader.GetWord(&word));
  // Compared as raw bytes, so the check holds in either byte order.
  EXPECT_EQ(0, std::memcmp(&word, "67", 2));
  uint8_t byte = 7;
  EXPECT_VT_ERROR(kErrEndOfData, reader.GetByte(&byte));
  EXPECT_EQ(7, byte);
}

TEST(CBufferedStreamTest, GetChainAndDetachBypassTheWindow) {
  CRecordingStream stream(CBufferedStream::kPacketBufferSize);
  stream.QueueChain({"first", "second"});
  stream.QueueChain({"third"});
  EXPECT_EQ('f', stream.GetChar());
  CBuffer* detached = stream.DetachReadChain();
  EXPECT_EQ("firstsecond", Bytes(detached)) << "current segment first, read bytes included";
  ReleaseChain(detached);
  CBuffer* chain = nullptr;
  ASSERT_VT_OK(stream.GetChain(&chain));
  EXPECT_EQ("third", Bytes(chain));
  ReleaseChain(chain);
  EXPECT_VT_ERROR(kErrEndOfData, stream.GetChain(&chain));
  EXPECT_EQ(nullptr, chain);
}

// After a 300-byte message head read from a 1460-byte segment, the rest of
// it and the later segments go on to another stream.
TEST(CBufferedStreamTest, TakeUnreadHandsOverTheRest) {
  std::string first = Pattern(1460), second = Pattern(500, 'A');
  CRecordingStream stream(CBufferedStream::kPacketBufferSize);
  stream.QueueChain({first, second});
  char head[300];
  ASSERT_VT_OK(stream.Read(head, sizeof head));
  CBuffer* rest = stream.TakeUnread();
  // 1460 - 300 = 1160 bytes are copied out of the window, and the untouched second segment
  // follows.
  EXPECT_EQ((std::vector<uint32_t>{1160, 500}), Lengths(rest));
  EXPECT_EQ(first.substr(300) + second, Bytes(rest));
  ReleaseChain(rest);
  EXPECT_EQ(nullptr, stream.TakeUnread()) << "nothing left";
  EXPECT_EQ(-1, stream.GetChar());

  CRecordingStream empty_window(0);
  empty_window.QueueChain({"ab", "cd", "ef"});
  // Uses up "ab" exactly, so nothing is copied and the result is just the later segments.
  ASSERT_VT_OK(empty_window.Read(head, 2));
  rest = empty_window.TakeUnread();
  EXPECT_EQ((std::vector<uint32_t>{2, 2}), Lengths(rest));
  EXPECT_EQ("cdef", Bytes(rest));
  ReleaseChain(rest);
}

// The bounded form takes at most n bytes; reading goes on after them.
TEST(CBufferedStreamTest, BoundedTakeUnreadLeavesTheRest) {
  const std::string a = Pattern(1460), b = Pattern(500, 'A'), c = Pattern(40, '0');
  const std::string all = a.substr(300) + b + c;
  // 1160 + 500 + 40 = 1700 bytes remain after the head. The limits fall on nothing, inside the
  // window, at its end, 140 bytes into b, at the end of b, one byte into c, at the end of the
  // chain and beyond it.
  for (uint32_t max : {0u, 100u, 1160u, 1300u, 1660u, 1661u, 1700u, 5000u}) {
    CRecordingStream stream(0);
    stream.QueueChain({a, b, c});
    // A separate chain, not yet received: TakeUnread never asks the kind for more, so even a limit
    // of 5000 leaves it to GetChar.
    stream.QueueChain({"later"});
    char head[300];
    ASSERT_VT_OK(stream.Read(head, sizeof head));
    CBuffer* taken = stream.TakeUnread(max);
    size_t expected = std::min<size_t>(max, all.size());
    EXPECT_EQ(all.substr(0, expected), Bytes(taken)) << max;
    ReleaseChain(taken);
    std::string after;
    for (int ch; (ch = stream.GetChar()) != -1;) after.push_back(static_cast<char>(ch));
    EXPECT_EQ(all.substr(expected) + "later", after) << max;
  }
}

TEST(CBufferedStreamTest, PutChainAndWriteBufferAccess) {
  CRecordingStream stream(CBufferedStream::kPacketBufferSize);
  CRecordingStream source(0);
  source.QueueChain({"one ", "two"});
  CBuffer* chain = nullptr;
  ASSERT_VT_OK(source.GetChain(&chain));
  ASSERT_VT_OK(stream.PutChain(chain));
  ReleaseChain(chain);
  ASSERT_VT_OK(stream.PutCString(" three"));
  CBuffer* buffer = nullptr;
  uint32_t used = 0;
  stream.GetWriteBuffer(&buffer, &used);
  ASSERT_NE(nullptr, buffer);
  EXPECT_EQ(13u, used);
  EXPECT_EQ("one two three", std::string(reinterpret_cast<char*>(buffer->Data()), used));

  // Replacing the buffer drops the 13 bytes in it, so they never appear in `writes`. Six bytes
  // then exceed the new capacity of 4 and go out directly, while 'g' waits for the Flush.
  stream.SetWriteBuffer(new CHeapBuffer(4));
  ASSERT_VT_OK(stream.Write("abcdef", 6));
  ASSERT_VT_OK(stream.PutChar('g'));
  ASSERT_VT_OK(stream.Flush());
  ASSERT_EQ(2u, stream.writes.size());
  EXPECT_EQ("abcdef", stream.writes[0].bytes);
  EXPECT_EQ("g", stream.writes[1].bytes);
}

}  // namespace
