// COdbFileFormat describes one layout version of the database file: which
// optional fields records carry and how wide marks, ids and tags are. Every
// reader and writer of store records consults the stream's read or write
// format. From version 0x500 its 20-byte record (layout in odb_format.h) is
// stored in the file header; creator, version and mark width are header
// fields of their own.
//
// Formats are made by the application's file-format call-back, one per
// version, and kept for the program's life; streams only point at them.
// Plain data: any thread, no locking.
#ifndef VT_OBJECTSTORE_FORMAT_ODB_FILE_FORMAT_H_
#define VT_OBJECTSTORE_FORMAT_ODB_FILE_FORMAT_H_

#include <cstdint>

class COdbStream;

class COdbFileFormat {
 public:
  COdbFileFormat(uint32_t creator, uint32_t version, bool keeps_versions,
                 bool stores_index_class_ids, bool stores_key_tags, bool stores_member_class,
                 uint16_t class_entries_per_node, uint16_t descriptors_per_entry,
                 uint16_t mark_width, uint16_t id_width, uint16_t tag_width);
  virtual ~COdbFileFormat() = default;

  // The nine fields of the 20-byte record, in the record's order.
  virtual void ReadRecord(COdbStream& stream);
  virtual void WriteRecord(COdbStream& stream) const;
  // 6 when this format's version or creator is greater than the other's, 2
  // when both are equal, otherwise 1.
  virtual int Compare(const COdbFileFormat& other) const;
  // 2 when the indexes of a file in `other` are kept as this format keeps
  // them; any other answer makes a conversion bring them in line with the
  // class registry. Every format of this system answers 2.
  virtual int CompareIndexes(const COdbFileFormat& /*other*/) const { return 2; }

  uint32_t creator;
  uint32_t version;
  bool keeps_versions;
  bool stores_index_class_ids;
  bool stores_key_tags;
  bool stores_member_class;
  uint16_t class_entries_per_node;
  uint16_t descriptors_per_entry;
  uint16_t mark_width;
  uint16_t id_width;
  uint16_t tag_width;
  uint16_t text_key_width = 32;  // not stored
  uint16_t header_size = 256;    // replaced by a record read
};

// The application's file-format call-back (GetFileFormat of the application
// base): the shared format record for a version and creator, or null when
// the version is unknown. The application base installs it at the kit's
// start; without one every request answers null.
using OdbFileFormatProvider = const COdbFileFormat* (*)(COdbStream* stream, bool for_writing,
                                                        uint32_t version, uint32_t creator);
void OdbSetFileFormatProvider(OdbFileFormatProvider provider);
const COdbFileFormat* OdbGetFileFormat(COdbStream* stream, bool for_writing, uint32_t version,
                                       uint32_t creator);

#endif  // VT_OBJECTSTORE_FORMAT_ODB_FILE_FORMAT_H_
