/*
 * Moves a format description to and from its stored record, compares two descriptions, and
 * forwards format requests to the installed call-back. ReadRecord and WriteRecord have to agree on
 * field order, widths and tags, because the record carries no field lengths.
 */
#include "objectstore/format/odb_file_format.h"

#include "objectstore/format/odb_four_cc.h"
#include "objectstore/streams/odb_stream.h"

// Four flags and five 16-bit numbers follow one another, so swapped arguments still compile. The
// header size and text key width aren't parameters and start at 256 and 32.
COdbFileFormat::COdbFileFormat(uint32_t creator_code, uint32_t format_version,
                               bool keeps, bool index_class_ids, bool key_tags,
                               bool member_class, uint16_t entries_per_node,
                               uint16_t per_entry, uint16_t mark, uint16_t id, uint16_t tag)
    : creator(creator_code),
      version(format_version),
      keeps_versions(keeps),
      stores_index_class_ids(index_class_ids),
      stores_key_tags(key_tags),
      stores_member_class(member_class),
      class_entries_per_node(entries_per_node),
      descriptors_per_entry(per_entry),
      mark_width(mark),
      id_width(id),
      tag_width(tag) {}

// Fills nine fields and leaves creator, version, mark_width and text_key_width as they were
// constructed.
void COdbFileFormat::ReadRecord(COdbStream& stream) {
  header_size = stream.ReadUShort(OdbFourCC("FFhs"));
  keeps_versions = stream.ReadBool(OdbFourCC("FFkv"));
  descriptors_per_entry = stream.ReadUShort(OdbFourCC("FFde"));
  id_width = stream.ReadUShort(OdbFourCC("FFiw"));
  tag_width = stream.ReadUShort(OdbFourCC("FFtw"));
  class_entries_per_node = stream.ReadUShort(OdbFourCC("FFce"));
  // This flag and stores_member_class take 32 bits, unlike the other two flags; any non-zero value
  // reads as true.
  stores_index_class_ids = stream.ReadULong(OdbFourCC("FFic")) != 0;
  stores_key_tags = stream.ReadBool(OdbFourCC("FFkt"));
  stores_member_class = stream.ReadULong(OdbFourCC("FFmc")) != 0;
}

void COdbFileFormat::WriteRecord(COdbStream& stream) const {
  stream.WriteUShort(header_size, OdbFourCC("FFhs"));
  stream.WriteBool(keeps_versions, OdbFourCC("FFkv"));
  stream.WriteUShort(descriptors_per_entry, OdbFourCC("FFde"));
  stream.WriteUShort(id_width, OdbFourCC("FFiw"));
  stream.WriteUShort(tag_width, OdbFourCC("FFtw"));
  stream.WriteUShort(class_entries_per_node, OdbFourCC("FFce"));
  stream.WriteULong(stores_index_class_ids ? 1 : 0, OdbFourCC("FFic"));
  stream.WriteBool(stores_key_tags, OdbFourCC("FFkt"));
  stream.WriteULong(stores_member_class ? 1 : 0, OdbFourCC("FFmc"));
}

// The greater test comes first and either field is enough, so this is no ordering: 0x400 with
// creator 11 and 0x500 with creator 10 each answer 6 against the other. The remaining fields play
// no part.
int COdbFileFormat::Compare(const COdbFileFormat& other) const {
  if (version > other.version || creator > other.creator) return 6;
  if (version == other.version && creator == other.creator) return 2;
  return 1;
}

namespace {
// Null until a provider is set; a later call replaces the earlier provider, and setting null makes
// requests answer null again.
OdbFileFormatProvider gProvider = nullptr;
}  // namespace

void OdbSetFileFormatProvider(OdbFileFormatProvider provider) { gProvider = provider; }

const COdbFileFormat* OdbGetFileFormat(COdbStream* stream, bool for_writing, uint32_t version,
                                       uint32_t creator) {
  return gProvider != nullptr ? gProvider(stream, for_writing, version, creator) : nullptr;
}
