// The class registry: one descriptor for every persistent class and every
// select class. Nothing in a database file names a class except by its id,
// so the ids registered here are part of the file format.
//
// COdbPersistClassInfo describes a persistent class: its factory, its
// superclass, its name, the indexes that hold its objects (up to six index
// descriptors) and, for an index node class, its key-select function and the
// value type of its keys. Descriptors live in gOdbClassTable, indexed by
// id + 45 (ids -45..100); registering a descriptor for an id replaces (and
// releases) the one there. COdbSelectClassInfo describes a select class by
// its four-character kind; the select descriptors form a ring that the
// stream's select reader searches (FindByKind).
//
// Registration is explicit: OdbRegisterKitClasses() (objectstore/
// odb_kit_classes.h) registers the kit's classes once, before the first
// look-up, so that no registration depends on the order of static
// constructors or on which object files a static library links in. The
// table and the ring are zero-initialised statics.
//
// Threads: registration, AddIndex and ReleaseAll run at start and shutdown on
// one thread; in between the registry is only read, by store threads under
// the store lock.
#ifndef VT_OBJECTSTORE_OBJECTS_ODB_CLASS_INFO_H_
#define VT_OBJECTSTORE_OBJECTS_ODB_CLASS_INFO_H_

#include <cstdint>
#include <vector>

#include "objectstore/format/odb_four_cc.h"

class COdbPersist;
class COdbSelect;

// Makes a new object of the class (counted allocation); the caller owns it
// (reference count 1).
using OdbPersistFactory = COdbPersist* (*)();
// Makes a new select of the class; the caller owns it.
using OdbSelectFactory = COdbSelect* (*)();

// The key-select function of an index node class. Requests:
//  "ncsp" (select): how many leading parts of `select` this index serves
//         (0 when none);
//  "ngky" (object): a new key select locating `object` in this index, as an
//         intptr_t holding a COdbSelect* that the caller owns, or 0.
// Any other request answers 0. The index node classes (the B-tree leaf
// classes) supply these.
using OdbKeySelectFunction = intptr_t (*)(uint32_t request, COdbSelect* select,
                                          COdbPersist* object);
inline constexpr uint32_t kOdbRequestCanServe = OdbFourCC("ncsp");
inline constexpr uint32_t kOdbRequestGetKey = OdbFourCC("ngky");

inline constexpr int32_t kOdbMinClassID = -45;
inline constexpr int32_t kOdbMaxClassID = 100;
inline constexpr int kOdbClassTableSize = kOdbMaxClassID - kOdbMinClassID + 1;  // 146
inline constexpr int kOdbMaxIndexDescriptors = 6;
inline constexpr uint16_t kOdbNoIndex = 0xFFFF;

// The ids of the kit's classes (file format).
inline constexpr int32_t kOdbClassPersist = 1;
inline constexpr int32_t kOdbClassBlob = 2;
inline constexpr int32_t kOdbClassClass = 3;
inline constexpr int32_t kOdbClassSubclass = 4;
inline constexpr int32_t kOdbClassFreeList = 5;
inline constexpr int32_t kOdbClassInode = 6;
inline constexpr int32_t kOdbClassIDIndex = 7;
inline constexpr int32_t kOdbClassShortIndex = 9;
inline constexpr int32_t kOdbClassPartMgr = 10;
inline constexpr int32_t kOdbClassIDList = 11;
inline constexpr int32_t kOdbClassLaundry = -2;
inline constexpr int32_t kOdbClassNativeStringIndex = -5;
inline constexpr int32_t kOdbClassStringIndex = -6;
inline constexpr int32_t kOdbClassLongIndex = -7;
inline constexpr int32_t kOdbClassULongIndex = -8;
inline constexpr int32_t kOdbClassQuery = -9;
inline constexpr int32_t kOdbClassSequenceIndex = -27;
inline constexpr int32_t kOdbClassCIStringIndex = -28;
inline constexpr int32_t kOdbClassCINativeStringIndex = -29;
inline constexpr int32_t kOdbClassSequence = -30;
inline constexpr int32_t kOdbClassLocation = -38;
inline constexpr int32_t kOdbClassContainerLocation = -39;
inline constexpr int32_t kOdbClassFileLocation = -40;

// The common part of both descriptor kinds.
class COdbClassInfo {
 public:
  virtual ~COdbClassInfo() = default;
  COdbClassInfo(const COdbClassInfo&) = delete;
  COdbClassInfo& operator=(const COdbClassInfo&) = delete;

  // The descriptor of another class of the same family, or null.
  virtual COdbClassInfo* InfoFromID(int32_t id) const = 0;
  // The superclass's descriptor (index 0), or null.
  virtual COdbClassInfo* GetSuperclassInfo(int index) = 0;

  // The superclass id, 0 past the count.
  int32_t GetSuperclassID(int index) const { return index < m_superclassCount ? m_superclassId : 0; }
  // True when the class is `id` or derives from it; an unregistered
  // superclass answers false.
  bool IsSubclassOf(int32_t id);

  int32_t GetClassID() const { return m_classId; }
  const char* GetName() const { return m_name; }
  int GetSuperclassCount() const { return m_superclassCount; }

 protected:
  // `name` is cut to 255 characters. A superclass id of 0 means none.
  COdbClassInfo(int32_t class_id, int32_t superclass_id, const char* name);

  uint16_t m_superclassCount = 0;
  int32_t m_classId = 0;
  int32_t m_superclassId = 0;
  char m_name[256] = {};
};

// One index of a class: the node class of the index, the class whose
// registration declared it, the part that is its key, and (on the defining
// class's descriptor) the number of classes that use it.
struct OdbIndexDescriptor {
  int32_t index_class = 0;
  int32_t defining_class = 0;
  uint32_t key_tag = 0;
  int16_t use_count = 0;
};

class COdbPersistClassInfo final : public COdbClassInfo {
 public:
  // Registers a persistent class. A class with a superclass (and class 1)
  // gets the identifier index {7, own id, "ID  ", 1}; a class without one (an
  // index node class or a store-internal class) gets no descriptor and keeps
  // `key_type` as the value type of its keys. Without a key-select function
  // it takes the nearest registered superclass's. Installs the descriptor in
  // gOdbClassTable, replacing and releasing the old one; ids outside
  // -45..100 are not installed. Answers the descriptor, owned by the table.
  static COdbPersistClassInfo* Register(int32_t class_id, int32_t superclass_id,
                                        const char* name, OdbPersistFactory factory,
                                        OdbKeySelectFunction key_select = nullptr,
                                        uint32_t key_type = kOdbTagNull);

  // The descriptor of a class, or null (also outside -45..100).
  static COdbPersistClassInfo* FromID(int32_t class_id);
  // The first registered index node class (scanning from id -45 up) whose
  // key type is `value_type`, or 0.
  static int32_t FindIndexClassForKeyType(uint32_t value_type);
  // Gives classes registered before their superclass the inherited
  // key-select function. Nothing in this system registers that way, so this
  // changes nothing; it is kept for the start-up sequence.
  static void InitKeyFunctions() {}
  // Releases every descriptor of the table and empties it.
  static void ReleaseAll();

  COdbClassInfo* InfoFromID(int32_t id) const override { return FromID(id); }
  // Registers an "Unknown" placeholder for a superclass id in range that has
  // no descriptor, and answers it.
  COdbClassInfo* GetSuperclassInfo(int index) override;

  // Adds or replaces the descriptor for (index_class, key_tag). With a
  // defining class other than this one, that class's matching descriptor
  // gains a use; otherwise this class defines the index with use count 1.
  // With subclasses, every registered subclass (any depth) gets the same
  // descriptor. Answers false, changing nothing, when the class already
  // holds six descriptors and the pair is new.
  bool AddIndex(int32_t index_class, uint32_t key_tag, int32_t defining_class,
                bool with_subclasses);
  // The defining class's descriptor for the pair gains or loses a use; a
  // class's own descriptor whose uses fall to 0 is removed.
  static void AdjustDefiningCount(int32_t defining_class, int32_t index_class,
                                  uint32_t key_tag, bool up);
  // The number of the first descriptor with both, or 0xFFFF.
  uint16_t FindIndex(int32_t index_class, uint32_t key_tag) const;
  std::vector<int32_t> GetIndexClasses() const;
  // Stores `function`; with null, takes the nearest superclass's.
  void SetKeySelectFunction(OdbKeySelectFunction function);

  OdbPersistFactory GetFactory() const { return m_factory; }
  OdbKeySelectFunction GetKeySelectFunction() const { return m_keySelect; }
  // The value type of an index node class's keys ("null" when none).
  uint32_t GetKeyTag() const { return m_descriptors[0].key_tag; }
  int GetIndexCount() const { return m_indexCount; }
  const OdbIndexDescriptor& GetDescriptor(int i) const { return m_descriptors[i]; }
  uint32_t GetOptionFlag() const { return m_optionFlag; }
  uint32_t GetClearAtOpen() const { return m_clearAtOpen; }
  int GetRefCount() const { return m_refCount; }

  void AddRef() { ++m_refCount; }
  // Deletes the descriptor when the count falls to 0.
  void Release();

 private:
  COdbPersistClassInfo(int32_t class_id, int32_t superclass_id, const char* name,
                       OdbPersistFactory factory, OdbKeySelectFunction key_select,
                       uint32_t key_type);
  ~COdbPersistClassInfo() override;
  void Install();
  // Removes descriptor `i`, moving the later ones up.
  void RemoveDescriptor(int i);
  // Gives back the use of descriptor `i` (own count or the definer's).
  void DropUse(int i);

  OdbPersistFactory m_factory = nullptr;
  OdbKeySelectFunction m_keySelect = nullptr;
  uint32_t m_optionFlag = 0;
  uint32_t m_clearAtOpen = 0;
  int16_t m_refCount = 0;
  uint16_t m_indexCount = 0;
  OdbIndexDescriptor m_descriptors[kOdbMaxIndexDescriptors];
};

// A select class, known by its kind. The base is the kind of the select
// class it derives from (the ID select: "long") or the id of the index node
// class that serves it (the typed key selects).
class COdbSelectClassInfo final : public COdbClassInfo {
 public:
  // Links a new descriptor into the ring after the last one and makes it the
  // last. Owned by the ring (DeleteAll).
  static COdbSelectClassInfo* Register(uint32_t kind, int32_t base, const char* name,
                                       OdbSelectFactory factory);
  // The first descriptor of the ring, starting at the last registered, of
  // that kind; null when none.
  static COdbSelectClassInfo* FindByKind(uint32_t kind);
  // Deletes every descriptor, emptying the ring.
  static void DeleteAll();

  COdbClassInfo* InfoFromID(int32_t id) const override {
    return FindByKind(static_cast<uint32_t>(id));
  }
  COdbClassInfo* GetSuperclassInfo(int index) override {
    return index < m_superclassCount ? FindByKind(static_cast<uint32_t>(m_superclassId))
                                      : nullptr;
  }

  uint32_t GetKind() const { return static_cast<uint32_t>(m_classId); }
  OdbSelectFactory GetFactory() const { return m_factory; }

 private:
  COdbSelectClassInfo(uint32_t kind, int32_t base, const char* name, OdbSelectFactory factory);
  ~COdbSelectClassInfo() override;

  OdbSelectFactory m_factory = nullptr;
  COdbSelectClassInfo* m_next = nullptr;
};

// gOdbClassTable[id + 45]; null slots are unregistered ids.
extern COdbPersistClassInfo* gOdbClassTable[kOdbClassTableSize];
// The last registered select descriptor; its link leads to the first.
extern COdbSelectClassInfo* gOdbSelectClassRing;

#endif  // VT_OBJECTSTORE_OBJECTS_ODB_CLASS_INFO_H_
