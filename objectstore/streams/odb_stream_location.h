// COdbStreamLocation is what a file stream needs of the location that names
// its file: the path, the file operations (create, exists, delete), the type
// code, and the open store at the location. The store's file locations
// (COdbFileLocation, a persistent object) implement it; until one is
// installed with OdbSetLocationMaker, a stream given a path makes a plain
// location that holds only the path.
//
// Paths: the store's native paths may use "\" or "/"; the platform layer
// turns them into "/" paths at the file call. A path of more than 255
// characters is refused (ENAMETOOLONG) before any file operation, never cut.
//
// Store threads only, under the store lock.
#ifndef VT_OBJECTSTORE_STREAMS_ODB_STREAM_LOCATION_H_
#define VT_OBJECTSTORE_STREAMS_ODB_STREAM_LOCATION_H_

#include <cstdint>
#include <string>

class COdbStoreBase;

inline constexpr size_t kOdbMaxPathLength = 255;
// Database files hold browsing history and cookies: owner only.
inline constexpr uint32_t kOdbFileMode = 0600;

class COdbStreamLocation {
 public:
  // One reference each; the last release deletes the location.
  virtual void RetainLocation() = 0;
  virtual void ReleaseLocation() = 0;
  virtual std::string GetNativePath() = 0;
  // Throws CFileException(ENAMETOOLONG) for a path over 255 characters.
  virtual void SetNativePath(const std::string& path) = 0;
  // The last component of the path.
  virtual std::string GetFileName() = 0;
  virtual uint32_t GetLocationType() = 0;
  virtual void SetLocationType(uint32_t type) = 0;
  // Replaces any file at the path by an empty one (mode 0600).
  virtual void CreateFile(uint32_t creator) = 0;
  virtual bool FileExists() = 0;
  virtual void DeleteFile() = 0;
  // The open store at this location, or null.
  virtual COdbStoreBase* GetOpenStore() = 0;

 protected:
  ~COdbStreamLocation() = default;
};

// Makes a new location of `type` (one reference, the caller's).
using OdbLocationMaker = COdbStreamLocation* (*)(uint32_t type);
// Installs the maker of the store's file locations (null: plain locations).
void OdbSetLocationMaker(OdbLocationMaker maker);
COdbStreamLocation* OdbMakeLocation(uint32_t type);

#endif  // VT_OBJECTSTORE_STREAMS_ODB_STREAM_LOCATION_H_
