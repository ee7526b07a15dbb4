// Locations: persistent objects that name a database container.
//
// COdbLocation (class -38) carries a type code. COdbContainerLocation
// (class -39) adds how the container is used: the database ID expected of
// it (target), whether that ID must match (required), whether to ask for
// another container on a mismatch (prompt), the mode passed to the store
// when the location lets go of it, and the open store itself (container,
// one reference, not stored). COdbFileLocation (class -40) names a file by a
// "file://" URL (a blob handle) and the native path derived from it, does
// the file operations (exists, create, delete, new stream), and is what a
// store's file stream holds (it implements COdbStreamLocation).
//
// Paths: "/" is the native separator, so URL and native path differ only by
// the "file://" prefix. A native path holds at most 255 characters; a longer
// one is refused with ENAMETOOLONG before any file operation, never cut (a
// cut path would name another file).
//
// The store side (the ring of open stores, making, opening and releasing a
// store) is reached through COdbContainerHooks, which the store layer
// installs; without it no container resolves.
//
// Store threads only, under the store lock.
#ifndef VT_OBJECTSTORE_STORE_ODB_LOCATION_H_
#define VT_OBJECTSTORE_STORE_ODB_LOCATION_H_

#include <cstdint>
#include <memory>
#include <string>

#include "objectstore/space/odb_blob_handle.h"
#include "objectstore/objects/odb_persist.h"
#include "objectstore/streams/odb_stream_location.h"

class COdbContainerLocation;
class COdbContainerStream;
class COdbSelect;
class COdbStoreBase;

// Access of a container opened by a location: read and write.
inline constexpr uint32_t kOdbLocationAccess = 0xC0000000u;

// What container locations ask of the store layer.
class COdbContainerHooks {
 public:
  virtual ~COdbContainerHooks() = default;
  // The open store whose location IsEqual to `location`, with a reference
  // for the caller, or null.
  virtual COdbStoreBase* FindOpenStore(COdbContainerLocation& location) = 0;
  // A new empty store attached to `location`, with a reference for the
  // caller.
  virtual COdbStoreBase* NewStore(COdbContainerLocation& location) = 0;
  virtual void RetainStore(COdbStoreBase* store) = 0;
  // Lets go of one reference with the location's close mode.
  virtual void ReleaseStore(COdbStoreBase* store, int16_t close_mode) = 0;
  virtual int32_t GetDatabaseID(COdbStoreBase* store) = 0;
  virtual bool FileExists(COdbStoreBase* store) = 0;
  // The store's create-file: a new empty database file with a new ID.
  virtual void CreateStoreFile(COdbStoreBase* store) = 0;
  virtual bool IsOpen(COdbStoreBase* store) = 0;
  // Opens the store's file with creation allowed, leaving the current store
  // as it was.
  virtual void OpenStore(COdbStoreBase* store, uint32_t access) = 0;
};
// Not owned; null until the store layer installs its hooks.
extern COdbContainerHooks* gOdbContainerHooks;

class COdbLocation : public COdbPersist {
 public:
  explicit COdbLocation(uint32_t type) : m_type(type) {}

  int32_t GetClassID() const override { return kClassID; }
  uint32_t GetFileLength(const COdbFileFormat* format) const override;
  void ReadObject(COdbStream& stream, uint32_t tag) override;
  void WriteObject(COdbStream& stream, uint32_t tag) override;
  void CopyFrom(const COdbPersist& other) override;

  // True when another container was chosen.
  virtual bool Prompt(const std::string& message) = 0;
  // The container's name.
  virtual std::string GetName() = 0;
  // Whether both name the same container.
  virtual bool IsEqual(COdbLocation& other) = 0;

  // This location when it is stored in `store`; else the first stored
  // location (class -38 or a subclass) of `store` that IsEqual to this one;
  // null without a store or a match. The answer holds a reference for the
  // caller.
  COdbLocation* FindEqualIn(COdbStoreBase* store);
  // FindEqualIn's answer, else a copy of this location added to `store`;
  // without a store just a copy. The answer holds a reference for the caller.
  COdbLocation* RegisterIn(COdbStoreBase* store);

  uint32_t GetType() const { return m_type; }
  void SetType(uint32_t type) { m_type = type; }

  static constexpr int32_t kClassID = -38;

 private:
  uint32_t m_type;
};

class COdbContainerLocation : public COdbLocation {
 public:
  // Required, not prompting, target 0, no container.
  COdbContainerLocation(uint32_t type, int16_t close_mode);
  // Lets go of the container with the close mode.
  ~COdbContainerLocation() override;

  int32_t GetClassID() const override { return kClassID; }
  // The persistent part + 4 + 8: seven bytes are written and an eighth is
  // counted, as the format has always sized it.
  uint32_t GetFileLength(const COdbFileFormat* format) const override;
  void ReadObject(COdbStream& stream, uint32_t tag) override;
  void WriteObject(COdbStream& stream, uint32_t tag) override;
  // The fields; the other's container gains a reference, the old one is
  // let go.
  void CopyFrom(const COdbPersist& other) override;

  virtual void CreateFile(uint32_t creator) = 0;
  virtual bool FileExists() = 0;
  // OpenContainer, then the container's find-by-select; null without a
  // container. The answer holds a reference for the caller.
  virtual COdbPersist* FindObject(int32_t class_id, COdbSelect* select, bool with_subclasses,
                                  OdbApplyFunction function, intptr_t argument, int32_t w);
  virtual std::string GetPath() = 0;
  // A new stream on this location's file for `store`; the caller owns it.
  virtual std::unique_ptr<COdbContainerStream> NewStream(COdbStoreBase* store) = 0;
  virtual void DeleteFile() = 0;

  // The container when resolved; else the open store at this location; else,
  // with `create`, a new empty store attached to it. Whenever a container
  // results, the target becomes its database ID. No reference for the
  // caller (the location holds one).
  COdbStoreBase* GetContainer(bool create);
  // Resolves, creates the file when missing, opens the container, and checks
  // its database ID; null when there is no container or the ID does not
  // match (the container is then dropped). No reference for the caller.
  COdbStoreBase* OpenContainer(bool create);
  // FindObject with an ID select on `object_id`.
  COdbPersist* FindByID(int32_t class_id, int32_t object_id, bool with_subclasses,
                        OdbApplyFunction function, intptr_t argument, int32_t w);
  // Lets go of the container (one reference, with the close mode).
  void DropContainer();

  bool IsRequired() const { return m_required; }
  void SetRequired(bool on) { m_required = on; }
  bool GetPromptFlag() const { return m_prompt; }
  void SetPromptFlag(bool on) { m_prompt = on; }
  uint32_t GetAccess() const { return m_access; }
  int16_t GetCloseMode() const { return m_closeMode; }
  int32_t GetTarget() const { return m_target; }
  void SetTarget(int32_t target) { m_target = target; }
  COdbStoreBase* PeekContainer() const { return m_container; }

  static constexpr int32_t kClassID = -39;
  static constexpr const char* kWrongDatabaseMessage =
      " has an incorrect database ID. Please choose another.";

 private:
  void SetContainer(COdbStoreBase* store);  // takes the caller's reference

  bool m_required = true;
  bool m_prompt = false;
  uint32_t m_access = kOdbLocationAccess;
  int16_t m_closeMode;
  int32_t m_target = 0;
  COdbStoreBase* m_container = nullptr;  // one reference
};

class COdbFileLocation final : public COdbContainerLocation, public COdbStreamLocation {
 public:
  COdbFileLocation(uint32_t type = 0, int16_t close_mode = 0);
  static COdbPersist* Create();

  int32_t GetClassID() const override { return kClassID; }
  // The container's length + the URL handle + 1.
  uint32_t GetFileLength(const COdbFileFormat* format) const override;
  // The native path is not valid after a read: it is derived when asked.
  void ReadObject(COdbStream& stream, uint32_t tag) override;
  void WriteObject(COdbStream& stream, uint32_t tag) override;
  void CopyFrom(const COdbPersist& other) override;
  int Commit(COdbStream& stream, bool force, bool relocate, bool children) override;
  void AddToFile() override;
  void RemoveFromFile() override;
  bool Revert() override;
  bool IsPurgeable(size_t* bytes_needed) override;
  int Purge(size_t* bytes_needed) override;

  bool Prompt(const std::string& message) override;
  // The text after the last "/" of the native path (all of it without one).
  std::string GetName() override;
  // Same class; when this one is required and has a target, the same target;
  // the same native path, byte for byte.
  bool IsEqual(COdbLocation& other) override;
  // Replaces any file at the path by an empty one (mode 0600).
  void CreateFile(uint32_t creator) override;
  bool FileExists() override;
  std::string GetPath() override { return GetNativePath(); }
  std::unique_ptr<COdbContainerStream> NewStream(COdbStoreBase* store) override;
  void DeleteFile() override;

  // The native path, derived from the URL first when not valid. A URL whose
  // path is over 255 characters raises ENAMETOOLONG.
  std::string GetNativePath() override;
  // Sets the native path and the URL ("file://" + path, its 0 byte
  // counted). Over 255 characters: ENAMETOOLONG, nothing changed.
  void SetPath(const std::string& path);
  bool IsPathValid() const { return m_pathValid; }
  COdbBlobHandle& URL() { return m_url; }
  uint8_t GetByteField() const { return m_byteField; }

  // --- COdbStreamLocation ---
  void RetainLocation() override { AddRef(); }
  void ReleaseLocation() override { ReleaseRef(); }
  void SetNativePath(const std::string& path) override { SetPath(path); }
  std::string GetFileName() override { return GetName(); }
  uint32_t GetLocationType() override { return GetType(); }
  void SetLocationType(uint32_t type) override { SetType(type); }
  COdbStoreBase* GetOpenStore() override { return PeekContainer(); }

  static constexpr int32_t kClassID = -40;

 private:
  uint8_t m_byteField = 0;
  COdbBlobHandle m_url;
  std::string m_nativePath;
  bool m_pathValid = false;
};

// Registers the location classes (-38, -39, -40) unless done already.
void OdbRegisterLocationClasses();
// Makes file streams name their files with COdbFileLocation objects.
void OdbInstallFileLocations();

#endif  // VT_OBJECTSTORE_STORE_ODB_LOCATION_H_
