/*
 * Fills the class registry that a cache database relies on: one function enters the classes, the
 * other hangs two indexes on the page record's entry. The second finds that entry by its class id
 * and quietly does nothing when it is absent, so it has to run after the first.
 */
#include "engine/cache/engine_classes.h"

#include "engine/cache/ur_database_content.h"
#include "engine/cache/ur_reference_mgr.h"
#include "engine/net/dns_entry.h"
#include "objectstore/btree/odb_part_manager.h"
#include "objectstore/objects/odb_class_info.h"
#include "objectstore/space/odb_blob.h"
#include "objectstore/space/odb_sequence.h"
#include "objectstore/store/odb_location.h"

void RegisterEngineClasses() {
  OdbRegisterBlobClass();
  OdbInstallFileLocations();
  OdbRegisterPartManagerClasses();
  OdbRegisterSequenceClasses();
  // Looked up first, so a second engine start in one process does not register the class twice.
  if (COdbPersistClassInfo::FromID(kClassPageRecord) == nullptr) {
    COdbPersistClassInfo::Register(kClassPageRecord, kOdbClassPersist, "CURDatabaseContent",
                                   &CURDatabaseContent::Create);
  }
  if (COdbPersistClassInfo::FromID(kClassReferenceMgr) == nullptr) {
    COdbPersistClassInfo::Register(kClassReferenceMgr, kOdbClassPersist, "CURReferenceMgr",
                                   &CURReferenceMgr::Create);
  }
  RegisterDNSEntryClass();
}

void RegisterPageRecordIndexes() {
  COdbPersistClassInfo* info = COdbPersistClassInfo::FromID(kClassPageRecord);
  if (info == nullptr) return;
  for (uint32_t tag : {kTagURLKey, kTagLastHit}) {
    // Asked for each tag separately, so an entry that already has one of the two indexes gains
    // just the other.
    if (info->FindIndex(kOdbClassULongIndex, tag) == kOdbNoIndex) {
      info->AddIndex(kOdbClassULongIndex, tag, kClassPageRecord, true);
    }
  }
}
