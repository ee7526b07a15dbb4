// Registration of the kit's own classes: COdbPersist (class 1) and the
// structural select classes. Every registry look-up runs it first, once, so
// no registration depends on the order of static constructors or on which
// object files the linker keeps. Later kit classes add their registration
// to OdbRegisterKitClasses (odb_kit_classes.cpp); the engine registers its
// own classes from its start-up.
//
// Threads: start-up and shutdown, one thread.
#ifndef VT_OBJECTSTORE_OBJECTS_ODB_KIT_CLASSES_H_
#define VT_OBJECTSTORE_OBJECTS_ODB_KIT_CLASSES_H_

// Registers the kit's persistent and select classes unless done already.
void OdbRegisterKitClasses();

// Lets the next look-up register again; run by ReleaseAll (persistent
// classes) and DeleteAll (select classes).
void OdbForgetKitPersistClasses();
void OdbForgetKitSelectClasses();

#endif  // VT_OBJECTSTORE_OBJECTS_ODB_KIT_CLASSES_H_
