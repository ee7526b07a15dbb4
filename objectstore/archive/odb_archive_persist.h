// COdbPersistMFC is a persistent object that can also go through a framework
// archive: Serialize writes or reads the object's record through a
// COdbArchiveStream, with the read and write formats of version 0x501 and
// creator 10 from the application's file-format call-back. Stored classes
// may derive from it instead of COdbPersist; nothing in the system
// serialises this way.
//
// Store threads only, under the store lock.
#ifndef VT_OBJECTSTORE_ARCHIVE_ODB_ARCHIVE_PERSIST_H_
#define VT_OBJECTSTORE_ARCHIVE_ODB_ARCHIVE_PERSIST_H_

#include "objectstore/objects/odb_persist.h"

class CArchive;

class COdbPersistMFC : public COdbPersist {
 public:
  // Storing: WriteObject; loading: ReadObject; both with the tag "obj ".
  virtual void Serialize(CArchive& archive);
};

#endif  // VT_OBJECTSTORE_ARCHIVE_ODB_ARCHIVE_PERSIST_H_
