/*
 * These tests write through the buffered layer, flush, and read back the held chain, once as whole
 * segments and once byte by byte. They pin the segment boundaries as well as the bytes, and that a
 * drained stream reports the end of data.
 */
#include "foundation/chain_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/packet_buffer.h"
#include "foundation/stream_printf.h"
#include "foundation/test_util.h"

namespace {

std::string Pattern(size_t n, char seed) {
  std::string s(n, '\0');
  // The values repeat every 19 places, so a block shifted by a few bytes does not compare equal.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i % 19);
  return s;
}

TEST(CChainStreamTest, WritesSmallerAndLargerThanTheBufferReadBackOnceInOrder) {
  CChainStream stream;
  std::string small = Pattern(100, 'a'), large = Pattern(5000, 'A'), tail = Pattern(10, '0');
  ASSERT_VT_OK(stream.Write(small.data(), small.size()));
  ASSERT_VT_OK(stream.Write(large.data(), large.size()));
  ASSERT_VT_OK(stream.Write(tail.data(), tail.size()));
  // The 5000-byte write pushes out the 100 waiting bytes first, so 100 + 5000 are held while the
  // last 10 stay buffered.
  EXPECT_EQ(5100u, stream.HeldLength()) << "the tail waits in the write buffer";
  ASSERT_VT_OK(stream.Flush());

  CBuffer* chain = nullptr;
  ASSERT_VT_OK(stream.GetChain(&chain));
  std::vector<uint32_t> lengths;
  std::string bytes;
  for (CBuffer* s = chain; s != nullptr; s = s->Next()) {
    lengths.push_back(s->Length());
    bytes.append(reinterpret_cast<const char*>(s->Data()), s->Length());
  }
  EXPECT_EQ((std::vector<uint32_t>{100, 5000, 10}), lengths);
  EXPECT_EQ(small + large + tail, bytes);
  EXPECT_NE(nullptr, dynamic_cast<CPacketBuffer*>(chain)) << "a small block is a pool packet";
  EXPECT_EQ(nullptr, dynamic_cast<CPacketBuffer*>(chain->Next())) << "a large one is a heap block";
  ReleaseChain(chain);
  EXPECT_VT_ERROR(kErrEndOfData, stream.GetChain(&chain)) << "handed out once";
}

TEST(CChainStreamTest, GetCharReadsWhatWasFormattedThenEnds) {
  CChainStream stream;
  // The format holds a backslash and an n as two characters; the expected text has one newline in
  // their place, which makes 16 bytes.
  ASSERT_VT_OK(StreamPrintf(&stream, "HTTP/1.0 %d %s\\n", 200, "OK"));
  ASSERT_VT_OK(stream.Flush());
  std::string got;
  for (int c; (c = stream.GetChar()) != -1;) got.push_back(static_cast<char>(c));
  EXPECT_EQ("HTTP/1.0 200 OK\n", got);
  EXPECT_VT_ERROR(kErrEndOfData, stream.Error());
  EXPECT_EQ(16u, stream.BytesRead());
  EXPECT_EQ(16u, stream.BytesWritten());
}

}  // namespace
