/*
 * Registers the kit's persistent and select classes with their two registries, each group guarded
 * by its own flag. Clearing a flag makes the next call register that group again and leaves the
 * other group alone.
 */
#include "objectstore/objects/odb_kit_classes.h"

#include "objectstore/objects/odb_class_info.h"
#include "objectstore/btree/odb_select.h"

namespace {
bool gPersistRegistered = false;
bool gSelectRegistered = false;
}  // namespace

void OdbRegisterKitClasses() {
  if (!gPersistRegistered) {
    // The flag goes up before the first Register, so a look-up made during registration finds it
    // set and does not start over.
    gPersistRegistered = true;
    // Class 1 is abstract: no factory. Later kit classes register here.
    COdbPersistClassInfo::Register(kOdbClassPersist, 0, "COdbPersist", nullptr);
  }
  if (!gSelectRegistered) {
    gSelectRegistered = true;
    COdbSelectClassInfo::Register(kOdbKindReverse, 0, "COdbReverseSelect", OdbNewReverseSelect);
    COdbSelectClassInfo::Register(kOdbKindOr, 0, "COdbOrSelect", OdbNewOrSelect);
    COdbSelectClassInfo::Register(kOdbKindAnd, 0, "COdbAndSelect", OdbNewAndSelect);
    COdbSelectClassInfo::Register(kOdbKindRange, 0, "COdbRangeSelect", OdbNewAndSelect);
    COdbSelectClassInfo::Register(kOdbKindClass, 0, "COdbClassSelect", OdbNewClassSelect);
    COdbSelectClassInfo::Register(kOdbKindType, 0, "COdbTypeSelect", nullptr);
  }
}

void OdbForgetKitPersistClasses() { gPersistRegistered = false; }
void OdbForgetKitSelectClasses() { gSelectRegistered = false; }
