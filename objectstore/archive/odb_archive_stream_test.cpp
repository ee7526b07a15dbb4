/*
 * Checks the archive and its stream at the byte level: values go into a vector, are compared with
 * the exact bytes expected and are loaded back from it. The tests also cover a load past the end,
 * a damaged string length and a whole persistent object.
 */
#include "objectstore/archive/odb_archive_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "objectstore/archive/odb_archive.h"
#include "objectstore/format/odb_exception.h"
#include "objectstore/archive/odb_archive_persist.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kTag = OdbFourCC("test");

TEST(COdbArchiveStreamTest, ArchiveEncoding) {
  Bytes bytes;
  {
    CArchive out(CArchive::kStore, &bytes);
    COdbArchiveStream s(&out);
    EXPECT_EQ(s.GetKind(), OdbFourCC("sMFC"));
    s.WriteULong(0x01020304, kTag);
    const uint8_t flags[2] = {0x01, 0x00};
    s.WriteBits(flags, 2, kTag);  // no bit reversal
    // Width 4 leaves room for three characters, hence the length byte 3 and "hel" in the expected
    // bytes.
    s.WritePString("hello", 4, kTag);
    s.WriteBool(true, kTag);
  }
  EXPECT_EQ(bytes, (Bytes{4, 3, 2, 1, 0x01, 0x00, 3, 'h', 'e', 'l', 0xFF}));
  CArchive in(CArchive::kLoad, &bytes);
  COdbArchiveStream s(&in);
  EXPECT_EQ(s.ReadULong(kTag), 0x01020304u);
  uint8_t flags[2];
  s.ReadBits(flags, 2, kTag);
  EXPECT_EQ(flags[0], 0x01);
  // The buffer is smaller than the stored string: the read keeps two characters and a terminator
  // but consumes all three, so the bool after it still lines up.
  char text[3];
  s.ReadPString(text, sizeof text, kTag);
  EXPECT_STREQ(text, "he");
  EXPECT_TRUE(s.ReadBool(kTag));
  // All 11 bytes have been read by now, so four more cannot be.
  EXPECT_THROW(s.ReadULong(kTag), CFileException);
}

TEST(COdbArchiveStreamTest, LongStringsAndDamagedLengths) {
  Bytes bytes;
  CArchive out(CArchive::kStore, &bytes);
  out.WriteString(std::string(300, 'q'));
  // 300 is 0x012C, stored low byte first after the 0xFF escape.
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 3), (Bytes{0xFF, 0x2C, 0x01}));
  CArchive in(CArchive::kLoad, &bytes);
  EXPECT_EQ(in.ReadString().size(), 300u);
  // Both escapes are followed by the length 0x7FFFFFFF and no text, so ReadString has to raise
  // before it makes a string of that size.
  Bytes damaged = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};  // a 2 GB claim
  CArchive bad(CArchive::kLoad, &damaged);
  EXPECT_THROW(bad.ReadString(), CFileException);
}

TEST(COdbArchiveStreamTest, PersistentObjectRoundTrip) {
  Bytes bytes;
  COdbPersistMFC original;
  original.SetFlags(0x0C83);
  original.SetVersion(5);
  {
    CArchive out(CArchive::kStore, &bytes);
    original.Serialize(out);
  }
  // The flag word takes 16 bits and the version 32, both low byte first.
  EXPECT_EQ(bytes, (Bytes{0x83, 0x0C, 5, 0, 0, 0}));
  COdbPersistMFC copy;
  CArchive in(CArchive::kLoad, &bytes);
  copy.Serialize(in);
  EXPECT_EQ(copy.GetFlags(), 0x0C83);
  EXPECT_EQ(copy.GetVersion(), 5u);
}

}  // namespace
