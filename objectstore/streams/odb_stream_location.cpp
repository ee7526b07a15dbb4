/*
 * Supplies the locations that file streams use to name and manage their files. OdbMakeLocation
 * asks the installed maker first and falls back to a reference-counted object that keeps just a
 * type and a path. That path is stored as given and converted anew for each file call, where
 * failures are thrown as OS errors.
 */
#include "objectstore/streams/odb_stream_location.h"

#include <cerrno>

#include "objectstore/format/odb_exception.h"
#include "platform/file.h"

namespace {

// A location that holds only a path: what a stream uses until the store's
// file locations are installed.
class CPlainLocation final : public COdbStreamLocation {
 public:
  explicit CPlainLocation(uint32_t type) : m_type(type) {}

  void RetainLocation() override { ++m_refs; }
  void ReleaseLocation() override {
    if (--m_refs <= 0) delete this;
  }
  std::string GetNativePath() override { return m_path; }
  void SetNativePath(const std::string& path) override {
    // The check precedes the assignment, so a refused path leaves the old one in place: 255
    // characters pass, 256 throw.
    if (path.size() > kOdbMaxPathLength) ThrowOSError(ENAMETOOLONG, "Path too long!");
    m_path = path;
  }
  std::string GetFileName() override {
    const size_t cut = m_path.find_last_of("\\/");
    // "a\b/c.db" gives "c.db"; a path ending in a separator gives an empty name.
    return cut == std::string::npos ? m_path : m_path.substr(cut + 1);
  }
  uint32_t GetLocationType() override { return m_type; }
  void SetLocationType(uint32_t type) override { m_type = type; }
  void CreateFile(uint32_t) override {
    const std::string path = platform::ToNativePath(m_path);
    // A failed delete throws here, before the new file is opened.
    if (FileExists()) DeleteFile();
    platform::PlatFile file;
    int rc = file.Open(path, platform::PlatFile::kRead | platform::PlatFile::kWrite,
                       platform::PlatFile::Disposition::kCreateAlways, kOdbFileMode);
    if (rc != 0) ThrowOSError(rc, "File create failed!");
    rc = file.Close();
    if (rc != 0) ThrowOSError(rc, "File close failed!");
  }
  bool FileExists() override {
    if (m_path.empty()) return false;
    bool is_directory = false;
    int64_t size = 0;
    return platform::GetPathStatus(platform::ToNativePath(m_path), &is_directory, &size) == 0;
  }
  void DeleteFile() override {
    const int rc = platform::DeletePath(platform::ToNativePath(m_path));
    if (rc != 0) ThrowOSError(rc, "File delete failed!");
  }
  COdbStoreBase* GetOpenStore() override { return nullptr; }

 private:
  ~CPlainLocation() = default;

  // Starts at 1 for the maker's caller, so one unmatched release deletes the object.
  int m_refs = 1;
  uint32_t m_type;
  std::string m_path;
};

OdbLocationMaker gMaker = nullptr;

}  // namespace

void OdbSetLocationMaker(OdbLocationMaker maker) { gMaker = maker; }

COdbStreamLocation* OdbMakeLocation(uint32_t type) {
  return gMaker != nullptr ? gMaker(type) : new CPlainLocation(type);
}
