// Feeds arbitrary bytes to the readers of stored records: select records,
// object headers, the format record, length-prefixed texts, lists and
// blocks. Damaged input must end in the store's exceptions, never in a crash
// or a sanitizer report.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "objectstore/format/odb_exception.h"
#include "objectstore/format/odb_file_format.h"
#include "objectstore/btree/odb_key_index.h"
#include "objectstore/streams/odb_memory_stream.h"
#include "objectstore/objects/odb_persist.h"
#include "objectstore/btree/odb_select.h"

namespace {

constexpr uint32_t kLabel = OdbFourCC("fuzz");

void ReadAll(COdbMemoryStream& s, uint8_t mode) {
  switch (mode % 5) {
    case 0: {
      // A query's select, followed by whatever comes next.
      std::unique_ptr<COdbSelect> select = s.ReadSelect(kLabel);
      if (select) {
        (void)select->GetFileLength(nullptr);
        COdbMemoryStream out;
        select->WriteObject(out, kLabel);
        out.Flush(false);
      }
      break;
    }
    case 1: {
      COdbPersist object;
      object.SetMarkField(s.ReadULong(kLabel));
      object.ReadObject(s, kLabel);
      break;
    }
    case 2: {
      COdbFileFormat format(10, 0x500, true, true, true, true, 16, 6, 4, 4, 4);
      format.ReadRecord(s);
      s.SetReadFormat(&format);
      (void)s.ReadMark(kLabel);
      s.SetReadFormat(nullptr);
      break;
    }
    case 3: {
      char text[256];
      const uint8_t width = s.ReadChar(kLabel);
      s.ReadPString(text, width == 0 ? 1 : width, kLabel);
      s.BeginList(kLabel);
      for (int i = 0; i < s.GetListCount() && i < 64; ++i) s.BeginList(kLabel);
      break;
    }
    default: {
      const uint32_t mark = s.ReadULong(kLabel);
      uint32_t length = s.ReadULong(kLabel);
      OdbBlockPtr block = s.ReadBlock(mark, &length, kLabel);
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The key selects (ID, long, unsigned, short, text, native text) too.
  static const bool registered = [] {
    OdbRegisterIndexClasses();
    return true;
  }();
  (void)registered;
  if (size == 0) return 0;
  COdbMemoryStream s(std::vector<uint8_t>(data + 1, data + size));
  try {
    ReadAll(s, data[0]);
  } catch (const CException&) {
    // A damaged record: the expected way out.
  }
  return 0;
}
