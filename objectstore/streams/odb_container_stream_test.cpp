/*
 * Drives the buffered store stream through its in-memory implementation, so that the file contents
 * and the number of raw reads and writes can be checked after each step. The first tests compare
 * written bytes with fixed ones and read values back. The next ones follow the single read or
 * write buffer through fills, mark moves, straight transfers, list count patches and damaged
 * lengths. The last group runs store threads that share the buffer pool: a thread waits for a free
 * buffer, takes back its own read buffers, or finds its buffer again after a switch. Those tests
 * order their threads through atomic flags polled with short sleeps.
 */
#include "objectstore/streams/odb_container_stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/store_lock.h"
#include "foundation/store_thread.h"
#include "foundation/thread_test_util.h"
#include "objectstore/format/odb_exception.h"
#include "objectstore/format/odb_file_format.h"
#include "objectstore/streams/odb_io_buffer.h"
#include "objectstore/objects/odb_memory.h"
#include "objectstore/streams/odb_memory_stream.h"
#include "objectstore/objects/odb_store_base.h"
#include "objectstore/testing/odb_store_thread_test_util.h"
#include "objectstore/testing/odb_stub_store_test_util.h"
#include "objectstore/testing/odb_test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kTag = OdbFourCC("test");

// The i / 251 term keeps the pattern from repeating every 256 bytes, so a read from a wrong offset
// shows up. Offset 0 holds 0 while offset 4096 holds 16 (28672 + 16, cut to a byte).
Bytes Counting(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return b;
}

// What one write leaves in a fresh stream's file.
Bytes Written(const std::function<void(COdbStream&)>& write,
              const COdbFileFormat* format = nullptr) {
  // A null format leaves the stream on its defaults. The flush is needed because small writes stay
  // in the write buffer until then and would not yet be in the file.
  COdbMemoryStream s;
  s.SetWriteFormat(format);
  write(s);
  s.Flush(false);
  return s.Bytes();
}

// Pins the stored form of each type byte by byte. Numbers are stored high byte first, so -84
// becomes FF FF FF AC. Flag bytes keep their order but have their bits mirrored: 01 00 is stored
// as 80 00.
TEST(COdbContainerStreamTest, TypedValuesGoldenBytes) {
  // Used by the 8-byte mark case alone. There the 32-bit mark comes first and four zero bytes
  // follow it, so a reader finds the value in the leading half.
  const COdbFileFormat wide(10, 0x500, true, true, true, true, 16, 6, 8, 4, 4);
  struct Case {
    const char* what;
    std::function<void(COdbStream&)> write;
    Bytes bytes;
    const COdbFileFormat* format;
  } cases[] = {
      {"bool true", [](COdbStream& s) { s.WriteBool(true, kTag); }, {0xFF}, nullptr},
      {"bool false", [](COdbStream& s) { s.WriteBool(false, kTag); }, {0x00}, nullptr},
      {"short", [](COdbStream& s) { s.WriteShort(-2, kTag); }, {0xFF, 0xFE}, nullptr},
      {"ushort", [](COdbStream& s) { s.WriteUShort(0x1234, kTag); }, {0x12, 0x34}, nullptr},
      {"long", [](COdbStream& s) { s.WriteLong(-84, kTag); }, {0xFF, 0xFF, 0xFF, 0xAC}, nullptr},
      {"tag", [](COdbStream& s) { s.WriteTag(OdbFourCC("ID  "), kTag); }, {'I', 'D', ' ', ' '},
       nullptr},
      {"flag word 0x0001", [](COdbStream& s) { const uint8_t f[2] = {0x01, 0x00}; s.WriteBits(f, 2, kTag); },
       {0x80, 0x00}, nullptr},
      {"flag word 0x0100", [](COdbStream& s) { const uint8_t f[2] = {0x00, 0x01}; s.WriteBits(f, 2, kTag); },
       {0x00, 0x80}, nullptr},
      {"mark width 4", [](COdbStream& s) { s.WriteMark(0x01020304, kTag); }, {1, 2, 3, 4}, nullptr},
      {"mark width 8", [](COdbStream& s) { s.WriteMark(0x01020304, kTag); },
       {1, 2, 3, 4, 0, 0, 0, 0}, &wide},
      {"float", [](COdbStream& s) { s.WriteFloat(-1.0f, kTag); }, {0xBF, 0x80, 0, 0}, nullptr},
      {"double", [](COdbStream& s) { s.WriteDouble(1.0, kTag); }, {0x3F, 0xF0, 0, 0, 0, 0, 0, 0},
       nullptr},
      {"extended", [](COdbStream& s) { s.WriteExtended(1.0, kTag); },
       {0x3F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}, nullptr},
      {"pstring", [](COdbStream& s) { s.WritePString("abc", 256, kTag); }, {3, 'a', 'b', 'c'},
       nullptr},
      {"pstring cut to width - 1", [](COdbStream& s) { s.WritePString("abcdef", 4, kTag); },
       {3, 'a', 'b', 'c'}, nullptr},
      {"fixed text", [](COdbStream& s) { s.WriteText("ab\0\0", 4, kTag); }, {'a', 'b', 0, 0},
       nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Written(c.write, c.format), c.bytes) << c.what;
  }
}

// Fields carry no type in the file, so the reads must follow the order and widths of the writes
// exactly. The same format is set for both directions because it decides how wide a mark is.
TEST(COdbContainerStreamTest, ValuesReadBack) {
  const COdbFileFormat wide(10, 0x500, true, true, true, true, 16, 6, 8, 4, 4);
  COdbMemoryStream s;
  s.SetWriteFormat(&wide);
  s.SetReadFormat(&wide);
  s.WriteBool(true, kTag);
  s.WriteShort(-300, kTag);
  s.WriteULong(0xFFFFFFF0u, kTag);
  s.WriteMark(0x12345678, kTag);
  s.WriteDouble(-2.5, kTag);
  s.WriteExtended(0.1, kTag);
  s.WriteFloat(3.5f, kTag);
  s.WriteChar(0x01, kTag);  // any non-zero byte reads as true
  s.Flush(false);
  // The values must be in the file before the mark goes back to the start and reading begins.
  s.SetMark(0);
  EXPECT_TRUE(s.ReadBool(kTag));
  EXPECT_EQ(s.ReadShort(kTag), -300);
  EXPECT_EQ(s.ReadULong(kTag), 0xFFFFFFF0u);
  EXPECT_EQ(s.ReadMark(kTag), 0x12345678u);
  // Bool, short, long and mark take 1 + 2 + 4 + 8 = 15 bytes. A reader that took the mark as 4
  // bytes would stop at 11 and misread everything after it.
  EXPECT_EQ(s.GetMark(), 1u + 2 + 4 + 8);
  EXPECT_EQ(s.ReadDouble(kTag), -2.5);
  // The 80-bit form has more mantissa bits than a double, so 0.1 comes back exactly and plain
  // equality is right here.
  EXPECT_EQ(s.ReadExtended(kTag), 0.1);
  EXPECT_EQ(s.ReadFloat(kTag), 3.5f);
  EXPECT_TRUE(s.ReadBool(kTag));
}

// The length is a single byte, so 255 characters is the most a string can hold. Of the 300 given,
// 255 are stored behind their length byte, 256 bytes in all.
TEST(COdbContainerStreamTest, PStringOver255IsCut) {
  const std::string text(300, 'x');
  const Bytes b = Written([&](COdbStream& s) { s.WritePString(text.c_str(), 256, kTag); });
  ASSERT_EQ(b.size(), 256u);
  EXPECT_EQ(b[0], 255);
}

TEST(COdbContainerStreamTest, ReadPStringConsumesEveryStoredByte) {
  // A read with a narrow width used to leave the rest of the text unread, so
  // the next field was parsed from the middle of it.
  Bytes file = {10, '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'X'};
  COdbMemoryStream s(file);
  char buffer[4];
  // Four bytes of room take three characters and the terminator. The other seven stored characters
  // must still be passed over, or the next read would return '3' instead of 'X'.
  s.ReadPString(buffer, sizeof buffer, kTag);
  EXPECT_STREQ(buffer, "012");
  EXPECT_EQ(s.ReadChar(kTag), 'X');
}

// With a count of 0 the fill ends on the first 1024-byte boundary past mark + 3072. From mark 100
// that is past 3172, so it ends at 4096 and holds 3996 bytes. From 1024 the sum is 4096 itself, so
// the end is the boundary after it, 5120.
TEST(COdbContainerStreamTest, FillSizes) {
  struct Case {
    uint32_t mark, count, expected;
  } cases[] = {
      {100, 0, 3996},   // up to the 1024-byte boundary at 4096
      {1024, 0, 4096},  // a whole buffer
      {0, 0, 4096},
      {9000, 0, 1000},  // cut at the physical length (10000)
      {9500, 4096, 500},
      {200, 16, 16},
      {10000, 0, 0},    // at the end: nothing
  };
  for (const Case& c : cases) {
    COdbMemoryStream s(Counting(10000));
    s.FillReadBuffer(c.mark, c.count);
    // A buffer is taken even when there is nothing to read, as at mark 10000, where it holds 0
    // bytes.
    ASSERT_NE(s.ReadBufferForTesting(), nullptr);
    EXPECT_EQ(s.ReadBufferForTesting()->count, c.expected) << c.mark << "/" << c.count;
    EXPECT_EQ(s.GetMark(), c.mark);
    if (c.expected > 0) {
      EXPECT_EQ(s.ReadChar(kTag), Counting(10000)[c.mark]);
    }
  }
}

TEST(COdbContainerStreamTest, ReadWithoutFillReadsAtTheMark) {
  // A fresh read buffer used to read from file offset 0 whatever the mark.
  const Bytes file = Counting(10000);
  COdbMemoryStream s(file);
  s.SetMark(500);
  uint8_t got[4];
  s.ReadBytes(got, 4, kTag);
  EXPECT_EQ(Bytes(got, got + 4), Bytes(file.begin() + 500, file.begin() + 504));

  // A fill used up exactly: the next field comes from the following bytes.
  s.FillReadBuffer(0, 0);
  // The fill at 0 holds exactly 4096 bytes, so this read empties it without going past it. The
  // four bytes after it must then come from offset 4096, not from the start of the used buffer.
  Bytes whole(4096);
  s.ReadBytes(whole.data(), whole.size(), kTag);
  s.ReadBytes(got, 4, kTag);
  EXPECT_EQ(Bytes(got, got + 4), Bytes(file.begin() + 4096, file.begin() + 4100));
  EXPECT_EQ(s.GetMark(), 4100u);
}

TEST(COdbContainerStreamTest, ReadsSpanningTheBufferGoToTheFile) {
  const Bytes file = Counting(10000);
  COdbMemoryStream s(file);
  // Holds just bytes 4000 to 4095, so the 200-byte read below asks for more than the buffer has.
  s.FillReadBuffer(4000, 96);
  // Taken after the fill, so that the fill's own trip to the file is not counted.
  const int reads = s.RawReadsForTesting();
  Bytes got(200);
  s.ReadBytes(got.data(), got.size(), kTag);
  EXPECT_EQ(got, Bytes(file.begin() + 4000, file.begin() + 4200));
  // The whole request costs one raw read, and the buffer is given back since its bytes are used
  // up.
  EXPECT_EQ(s.RawReadsForTesting(), reads + 1);
  EXPECT_EQ(s.ReadBufferForTesting(), nullptr);
}

TEST(COdbContainerStreamTest, MarkMovesInsideTheReadBufferKeepIt) {
  const Bytes file = Counting(10000);
  COdbMemoryStream s(file);
  // Covers 1024 up to 5120. Any mark in that range can be served from the buffer, including one
  // that lies before bytes already read.
  s.FillReadBuffer(1024, 0);
  COdbIOBuffer* b = s.ReadBufferForTesting();
  s.SetMark(3000);
  EXPECT_EQ(s.ReadBufferForTesting(), b);
  EXPECT_EQ(s.ReadChar(kTag), file[3000]);
  s.SetMark(1024);
  EXPECT_EQ(s.ReadBufferForTesting(), b);
  EXPECT_EQ(s.ReadChar(kTag), file[1024]);
  s.SetMark(1000);  // before the filled bytes: dropped
  EXPECT_EQ(s.ReadBufferForTesting(), nullptr);
  EXPECT_EQ(s.ReadChar(kTag), file[1000]);
}

TEST(COdbContainerStreamTest, SmallWritesAreGatheredLargeOnesGoStraight) {
  COdbMemoryStream s;
  // 100 values of 4 bytes make 400, well under the 4096 the buffer holds, so nothing reaches the
  // file yet.
  for (int i = 0; i < 100; ++i) s.WriteULong(static_cast<uint32_t>(i), kTag);
  EXPECT_EQ(s.RawWritesForTesting(), 0);
  const Bytes big = Counting(4096);
  // A request of 4096 bytes bypasses the buffer. The gathered 400 bytes must go out before it,
  // since they lie in front of it in the file.
  s.WriteBytes(big.data(), big.size(), kTag);
  // The gathered 400 bytes, then the 4096 straight to the file.
  EXPECT_EQ(s.RawWritesForTesting(), 2);
  EXPECT_EQ(s.WriteBufferForTesting(), nullptr);
  EXPECT_EQ(s.GetMark(), 400u + 4096);
  ASSERT_EQ(s.Bytes().size(), 4496u);
  EXPECT_EQ(Bytes(s.Bytes().begin() + 400, s.Bytes().end()), big);

  // A write that does not fit the rest of the buffer writes it out first.
  s.WriteBytes(big.data(), 4000, kTag);
  // After 4000 bytes the buffer has room for 96 more, so these 200 force it out and start a new
  // one.
  s.WriteBytes(big.data(), 200, kTag);
  s.Flush(false);
  ASSERT_EQ(s.Bytes().size(), 4496u + 4200);
  EXPECT_EQ(Bytes(s.Bytes().end() - 200, s.Bytes().end()), Bytes(big.begin(), big.begin() + 200));
}

// Going back to patch bytes that are still in the buffer must neither flush it nor shorten it. The
// 100 bytes, the patch at 10 and the 4 bytes added at 100 leave in a single raw write of 104
// bytes.
TEST(COdbContainerStreamTest, PatchBehindAndReturnWritesOnce) {
  COdbMemoryStream s;
  const Bytes body = Counting(100);
  s.WriteBytes(body.data(), body.size(), kTag);
  s.SetMark(10);
  s.WriteULong(0xAABBCCDD, kTag);
  s.SetMark(100);
  s.WriteULong(0x01020304, kTag);
  EXPECT_NE(s.WriteBufferForTesting(), nullptr);
  s.Flush(false);
  EXPECT_EQ(s.RawWritesForTesting(), 1);
  Bytes expected = body;
  const Bytes patch = {0xAA, 0xBB, 0xCC, 0xDD};
  std::copy(patch.begin(), patch.end(), expected.begin() + 10);
  expected.insert(expected.end(), {1, 2, 3, 4});
  EXPECT_EQ(s.Bytes(), expected);
}

TEST(COdbContainerStreamTest, FlushAfterMovingBackKeepsTheHighWater) {
  COdbMemoryStream s;
  const Bytes body = Counting(64);
  s.WriteBytes(body.data(), body.size(), kTag);
  s.SetMark(8);
  // The flush has to write up to the furthest byte gathered, 64, not up to the mark at 8, or 56
  // bytes would be lost.
  s.Flush(false);
  EXPECT_EQ(s.Bytes(), body);
  EXPECT_EQ(s.GetMark(), 64u);  // moved to the end of what was written
}

// A list starts with a 2-byte count, written as zero and patched when the list ends. An empty list
// simply keeps the zero.
TEST(COdbContainerStreamTest, ListCountsArePatched) {
  COdbMemoryStream empty;
  empty.WriteULong(1, kTag);
  empty.BeginList(kTag);
  empty.EndList();
  empty.Flush(false);
  EXPECT_EQ(empty.Bytes(), (Bytes{0, 0, 0, 1, 0, 0}));

  COdbMemoryStream s;
  s.WriteULong(1, kTag);
  s.BeginList(kTag);
  for (int i = 0; i < 3; ++i) {
    s.BeginList(kTag);
    s.WriteChar(static_cast<uint8_t>('a' + i), kTag);
    s.EndList();
  }
  s.EndList();
  s.Flush(false);
  // The outer count is 3 because three lists were opened directly inside it. Each inner count
  // stays 0, since plain values such as 'a' are not counted.
  EXPECT_EQ(s.Bytes(), (Bytes{0, 0, 0, 1, 0, 3, 0, 0, 'a', 0, 0, 'b', 0, 0, 'c'}));
  EXPECT_EQ(s.GetListDepth(), 0);
}

TEST(COdbContainerStreamTest, TenthNestedListIsRefused) {
  COdbMemoryStream s;
  s.WriteULong(1, kTag);
  for (int i = 0; i < 9; ++i) s.BeginList(kTag);
  // Nine open lists are the limit. The refused call must leave the depth at 9, so that the frames
  // already open stay usable.
  EXPECT_EQ(FileErrorOf([&] { s.BeginList(kTag); }), kOdbErrCompat);
  EXPECT_EQ(s.GetListDepth(), 9);
}

TEST(COdbContainerStreamTest, ReadListCountsAreChecked) {
  // Read as a signed 16-bit count, FF FF is -1.
  COdbMemoryStream s(Bytes{0xFF, 0xFF});
  EXPECT_EQ(FileErrorOf([&] { s.BeginList(kTag); }), kOdbErrCompat);
}

TEST(COdbContainerStreamTest, ReadBlockChecksItsExtentBeforeReserving) {
  const Bytes file = Counting(2000);
  COdbMemoryStream s(file);
  // An odd mark well away from the block, to show further down that ReadBlock puts the mark back
  // where it was.
  s.SetMark(7);
  uint32_t length = 100;
  OdbBlockPtr block = s.ReadBlock(1000, &length, kTag);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(Bytes(block.get(), block.get() + 100), Bytes(file.begin() + 1000, file.begin() + 1100));
  EXPECT_EQ(s.GetMark(), 7u);

  // Taken while the first block is still held, so any growth below comes from a refused request
  // that reserved memory before checking.
  const size_t used = gOdbMemoryUsed;
  struct Case {
    uint32_t mark, length;
  } bad[] = {{1950, 100}, {1, 0xFFFFFFFF}, {0xFFFFFFF0, 0x20}};
  // The first case ends at 2050 in a file of 2000 bytes. The other two wrap in 32-bit arithmetic,
  // 1 + 0xFFFFFFFF to 0 and 0xFFFFFFF0 + 0x20 to 0x10, so a plain sum would look small enough to
  // pass.
  for (const Case& c : bad) {
    uint32_t n = c.length;
    EXPECT_EQ(FileErrorOf([&] { s.ReadBlock(c.mark, &n, kTag); }), kOdbErrCompat) << c.mark;
    EXPECT_EQ(gOdbMemoryUsed, used);
  }
  // The logical length bounds a block too, even where the file is longer.
  s.SetLength(1500, false);
  // The block would end at 1600, inside the 2000-byte file but past the logical length of 1500.
  uint32_t n = 600;
  EXPECT_EQ(FileErrorOf([&] { s.ReadBlock(1000, &n, kTag); }), kOdbErrCompat);
  n = 0;
  // A zero length is no error; it gives no block.
  EXPECT_EQ(s.ReadBlock(1000, &n, kTag), nullptr);
}

TEST(COdbContainerStreamTest, ReadPastTheFileIsAnError) {
  COdbMemoryStream s(Counting(10));
  uint8_t b[20];
  // Asking for 20 bytes of a 10-byte file must raise the error rather than return a short read.
  EXPECT_EQ(FileErrorOf([&] { s.ReadBytes(b, sizeof b, kTag); }), kOdbErrCompat);
}

class COdbIOBufferPoolTest : public ThreadSystemFixture {};

// Drains the pool from one thread and checks that a second one waits for a buffer instead of
// failing or taking one in use.
TEST_F(COdbIOBufferPoolTest, WaitsWhileOtherThreadsHoldAllThirty) {
  std::vector<std::unique_ptr<COdbMemoryStream>> held;
  for (int i = 0; i < kOdbIOBufferCount; ++i) {
    held.push_back(std::make_unique<COdbMemoryStream>(Counting(100)));
  }
  std::atomic<bool> holding{false};
  std::atomic<bool> give_back{false};
  std::atomic<bool> second_got_one{false};
  // Write buffers: a thread may take back its own read buffers, never
  // another's, and never a write buffer.
  auto first = StartStoreThreadForTesting([&] {
    // The first small write of each stream takes a pool buffer and keeps it, so this loop uses up
    // the pool.
    for (auto& s : held) s->WriteULong(1, kTag);
    holding = true;
    while (!give_back) CurrentThread()->Sleep(2);
    // Which stream gives way does not matter. The rest stay held until the second thread reports
    // success, which proves that one returned buffer is enough.
    held[17]->Flush(false);  // one buffer back
    while (!second_got_one) CurrentThread()->Sleep(2);
    for (auto& s : held) s->Flush(false);
  });
  while (!holding) platform::SleepMilliseconds(1);
  EXPECT_EQ(COdbIOBuffer::InUseCountForTesting(), kOdbIOBufferCount);
  auto second = StartStoreThreadForTesting([&] {
    COdbMemoryStream mine(Counting(50));
    // Even this 4-byte read needs a pool buffer, so it blocks here until one comes back.
    EXPECT_EQ(mine.ReadULong(kTag), OdbGetU32(Counting(4).data()));
    second_got_one = true;
  });
  // The second thread waits in 5 ms steps, letting the first run.
  platform::SleepMilliseconds(50);
  EXPECT_FALSE(second_got_one);
  give_back = true;
  ASSERT_TRUE(JoinStoreThreadForTesting(second));
  ASSERT_TRUE(JoinStoreThreadForTesting(first));
  EXPECT_TRUE(second_got_one);
  EXPECT_EQ(COdbIOBuffer::InUseCountForTesting(), 0);
}

// One thread opens five more read buffers than the pool has. Waiting would never end, as no other
// thread could free one, so the pool reuses buffers this thread already holds.
TEST_F(COdbIOBufferPoolTest, AThreadTakesBackItsOwnReadBuffers) {
  auto run = StartStoreThreadForTesting([] {
    std::vector<std::unique_ptr<COdbMemoryStream>> streams;
    for (int i = 0; i < kOdbIOBufferCount + 5; ++i) {
      streams.push_back(std::make_unique<COdbMemoryStream>(Counting(64)));
      streams.back()->FillReadBuffer(0, 0);
    }
    // The earliest streams lost their read buffers to the later ones.
    EXPECT_EQ(streams.front()->ReadBufferForTesting(), nullptr);
    EXPECT_NE(streams.back()->ReadBufferForTesting(), nullptr);
    // Losing the buffer costs the stream no data: its mark is still 0, and the next read fetches
    // the bytes from the file again.
    EXPECT_EQ(streams.front()->ReadChar(kTag), Counting(64)[0]);
  });
  ASSERT_TRUE(JoinStoreThreadForTesting(run));
  EXPECT_TRUE(run->done);
}

// A store that has only a main stream.
class CStreamStore final : public COdbStubStoreForTesting {
 public:
  // The stream is handed its store, which ties it to this object as the store's main stream.
  explicit CStreamStore(Bytes file) : stream(std::move(file), this) {}
  COdbContainerStream* GetMainStream() override { return &stream; }
  COdbMemoryStream stream;
};

// Two threads read the same stream in turn. Each must find its own buffer and mark again after the
// other has used the stream, without reading the file a second time.
TEST_F(COdbIOBufferPoolTest, EachThreadKeepsItsBuffersAcrossWaits) {
  const Bytes file = Counting(10000);
  CStreamStore store(file);
  std::atomic<bool> a_waiting{false}, b_done{false};
  std::atomic<int> mismatches{0}, reads_after_b{0};
  auto a = StartStoreThreadForTesting([&] {
    OdbSetCurrentStore(&store);
    store.stream.FillReadBuffer(1024, 0);
    uint8_t head[6];
    // Six bytes from 1024 move the mark to 1030, the place this thread must find again after its
    // wait.
    store.stream.ReadBytes(head, sizeof head, kTag);
    COdbIOBuffer* mine = store.stream.ReadBufferForTesting();
    a_waiting = true;
    while (!b_done) CurrentThread()->Sleep(1);
    // Back with the lock: the same buffer at the same place, no new read.
    if (store.stream.ReadBufferForTesting() != mine) ++mismatches;
    if (store.stream.GetMark() != 1030) ++mismatches;
    if (store.stream.ReadChar(kTag) != file[1030]) ++mismatches;
    // The count was taken after the second thread's last read, so any difference means this thread
    // went back to the file for bytes it already had.
    if (store.stream.RawReadsForTesting() != reads_after_b) ++mismatches;
    store.stream.Flush(false);
  });
  auto b = StartStoreThreadForTesting([&] {
    while (!a_waiting) CurrentThread()->Sleep(1);
    OdbSetCurrentStore(&store);
    // The first thread's buffer is kept aside: this one reads through its own.
    if (store.stream.ReadBufferForTesting() != nullptr) ++mismatches;
    store.stream.FillReadBuffer(6000, 0);
    if (store.stream.ReadChar(kTag) != file[6000]) ++mismatches;
    // Must be stored before b_done is set, because the first thread compares against it as soon as
    // it sees the flag.
    reads_after_b = store.stream.RawReadsForTesting();
    b_done = true;
    // Lets the first thread run its checks while this one still has its own read buffer.
    CurrentThread()->Sleep(1);
  });
  ASSERT_TRUE(JoinStoreThreadForTesting(a));
  ASSERT_TRUE(JoinStoreThreadForTesting(b));
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
