/*
 * Serialize wraps the archive in a stream local to the call and sets both its write and its read
 * format, whichever way the archive runs. The archive's mode then chooses between WriteObject and
 * ReadObject.
 */
#include "objectstore/archive/odb_archive_persist.h"

#include "objectstore/archive/odb_archive.h"
#include "objectstore/archive/odb_archive_stream.h"
#include "objectstore/format/odb_file_format.h"
#include "objectstore/format/odb_format.h"

namespace {
constexpr uint32_t kArchiveCreator = 10;
}  // namespace

void COdbPersistMFC::Serialize(CArchive& archive) {
  COdbArchiveStream stream(&archive);
  stream.SetWriteFormat(OdbGetFileFormat(&stream, true, kOdbVersion501, kArchiveCreator));
  stream.SetReadFormat(OdbGetFileFormat(&stream, false, kOdbVersion501, kArchiveCreator));
  if (archive.IsStoring()) {
    WriteObject(stream, kOdbTagObj);
  } else {
    ReadObject(stream, kOdbTagObj);
  }
}
