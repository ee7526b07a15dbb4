// Forward declarations shared by the store's headers.
#ifndef VT_OBJECTSTORE_OBJECTS_ODB_PERSIST_FWD_H_
#define VT_OBJECTSTORE_OBJECTS_ODB_PERSIST_FWD_H_

#include <cstdint>

class COdbPersist;

// A visiting function of the store's walks: (object or node, a, b, c). A
// non-zero answer stops the walk and becomes its answer; it is pointer-sized
// so that a walk can answer an object.
using OdbApplyFunction = intptr_t (*)(COdbPersist* object, intptr_t a, intptr_t b, intptr_t c);

#endif  // VT_OBJECTSTORE_OBJECTS_ODB_PERSIST_FWD_H_
