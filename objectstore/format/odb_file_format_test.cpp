/*
 * Pins the stored format record to exact bytes, reads it back into a differently filled object,
 * and checks the answers of Compare over pairs of versions and creators.
 */
#include "objectstore/format/odb_file_format.h"

#include <gtest/gtest.h>

#include <vector>

#include "objectstore/format/odb_format.h"
#include "objectstore/streams/odb_memory_stream.h"

namespace {

// Derives the version-dependent fields: 0x301 brings the member class, 0x400 adds key tags and
// raises the descriptors per entry from 4 to 6.
COdbFileFormat Format(uint32_t version, uint32_t creator = 10) {
  const bool tags = version >= 0x400;
  return COdbFileFormat(creator, version, true, true, tags, version >= 0x301, 16,
                        version >= 0x400 ? 6 : 4, 4, 4, 4);
}

TEST(COdbFileFormatTest, RecordOfVersion500IsTwentyBytes) {
  const COdbFileFormat format = Format(0x500);
  // The stream is longer than the record and all zero, so a write past byte 19 would show at byte
  // 20.
  COdbMemoryStream stream(std::vector<uint8_t>(64, 0));
  stream.SetMark(0);
  format.WriteRecord(stream);
  stream.Flush(false);
  // In order: header size 256, keeps versions, 6 descriptors, id width 4, tag width 4, 16 entries
  // per node, index class ids, key tags, member class.
  const std::vector<uint8_t> want = {0x01, 0x00, 0xFF, 0x00, 0x06, 0x00, 0x04, 0x00, 0x04, 0x00,
                                     0x10, 0x00, 0x00, 0x00, 0x01, 0xFF, 0x00, 0x00, 0x00, 0x01};
  static_assert(kOdbFormatRecordSize == 20);
  EXPECT_EQ(std::vector<uint8_t>(stream.Bytes().begin(), stream.Bytes().begin() + 20), want);
  EXPECT_EQ(stream.Bytes()[20], 0) << "nothing past the record";

  // Starts with values opposite to the expected ones, so a field that ReadRecord skipped would
  // fail below. Header size needs its own reset because its default is already 256.
  COdbFileFormat back(10, 0x500, false, false, false, false, 0, 0, 4, 0, 0);
  back.header_size = 0;
  stream.SetMark(0);
  back.ReadRecord(stream);
  EXPECT_EQ(back.header_size, 256);
  EXPECT_TRUE(back.keeps_versions);
  EXPECT_EQ(back.descriptors_per_entry, 6);
  EXPECT_EQ(back.id_width, 4);
  EXPECT_EQ(back.tag_width, 4);
  EXPECT_EQ(back.class_entries_per_node, 16);
  EXPECT_TRUE(back.stores_index_class_ids);
  EXPECT_TRUE(back.stores_key_tags);
  EXPECT_TRUE(back.stores_member_class);
  EXPECT_EQ(back.text_key_width, 32);
}

TEST(COdbFileFormatTest, CompareAnswersGreaterEqualOrOther) {
  struct Case {
    uint32_t version_a, creator_a, version_b, creator_b;
    int answer;
  };
  // The last case has the lower version but the greater creator, which is enough for 6.
  const Case cases[] = {
      {0x500, 10, 0x501, 10, 1}, {0x501, 10, 0x500, 10, 6}, {0x500, 10, 0x500, 10, 2},
      {0x500, 11, 0x500, 10, 6}, {0x500, 10, 0x500, 11, 1}, {0x400, 11, 0x500, 10, 6},
  };
  for (const Case& c : cases) {
    // The hex setting also applies to the creators, so creator 10 prints as a.
    SCOPED_TRACE(testing::Message() << std::hex << c.version_a << "/" << c.creator_a << " vs "
                                    << c.version_b << "/" << c.creator_b);
    EXPECT_EQ(Format(c.version_a, c.creator_a).Compare(Format(c.version_b, c.creator_b)), c.answer);
  }
}

}  // namespace
