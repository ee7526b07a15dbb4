// Locations. A container location holds one reference to the store it
// resolved to and gives it back (with its close mode) when it is destroyed,
// copied over or told that the database ID does not match. A file location
// keeps its URL in a blob handle owned by the location, so the URL's bytes
// get file space, are written and freed with the location.
#include "objectstore/store/odb_location.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "objectstore/objects/odb_class_info.h"
#include "objectstore/streams/odb_container_stream.h"
#include "objectstore/format/odb_exception.h"
#include "objectstore/streams/odb_file_stream.h"
#include "objectstore/format/odb_format.h"
#include "objectstore/objects/odb_ref_ptr.h"
#include "objectstore/objects/odb_save_value.h"
#include "objectstore/objects/odb_store_base.h"
#include "objectstore/streams/odb_stream.h"
#include "foundation/store_context.h"
#include "platform/file.h"

COdbContainerHooks* gOdbContainerHooks = nullptr;

namespace {

constexpr uint32_t kTagType = OdbFourCC("typn");
constexpr uint32_t kTagRequired = OdbFourCC("Requ");
constexpr uint32_t kTagPrompt = OdbFourCC("Prom");
constexpr uint32_t kTagCloseMode = OdbFourCC("Clos");
constexpr uint32_t kTagTarget = OdbFourCC("Targ");
constexpr uint32_t kTagByteField = OdbFourCC("FLby");
constexpr uint32_t kTagURL = OdbFourCC("FLur");
constexpr char kURLPrefix[] = "file://";
// The terminating 0 is left out, which makes the prefix 7 characters.
constexpr size_t kURLPrefixLength = sizeof kURLPrefix - 1;

// The limit itself is allowed: with 255, a path of 255 bytes passes and one of 256 throws. Both
// ways of filling the path cache, SetPath and GetNativePath, call this before they store anything.
void CheckPathLength(size_t length) {
  if (length > kOdbMaxPathLength) ThrowOSError(ENAMETOOLONG, "Path too long!");
}

// FindEqualIn's visiting function: stops at the first equal location.
struct EqualSearch {
  COdbLocation* self;
  COdbLocation* found = nullptr;
};

// Called as (object, entry index, context, argument).
intptr_t MatchEqual(COdbPersist* object, intptr_t, intptr_t, intptr_t argument) {
  auto* search = reinterpret_cast<EqualSearch*>(argument);
  auto* location = dynamic_cast<COdbLocation*>(object);
  // Objects that are not locations are passed over with 0. The test of found keeps the first match
  // even if the function is called again after it.
  if (location == nullptr || search->found != nullptr || !search->self->IsEqual(*location)) {
    return 0;
  }
  search->found = location;
  return reinterpret_cast<intptr_t>(location);
}

// Makes the blank object for the class registry; type and close mode start at 0 until ReadObject
// or CopyFrom fills them in.
COdbPersist* MakeFileLocation() { return new COdbFileLocation(0, 0); }

COdbStreamLocation* MakeStreamLocation(uint32_t type) {
  return new COdbFileLocation(type, 0);
}

}  // namespace

// ---------------------------------------------------------------------------
// COdbLocation

uint32_t COdbLocation::GetFileLength(const COdbFileFormat* format) const {
  // Counts the one value that WriteObject adds to the base part. Subclasses build their lengths on
  // this one, so a field added to WriteObject must be counted here too.
  return COdbPersist::GetFileLength(format) + kOdbLongSize;
}

// Values are read in the order WriteObject writes them, base class first; the two methods must
// change together.
void COdbLocation::ReadObject(COdbStream& stream, uint32_t tag) {
  COdbPersist::ReadObject(stream, tag);
  m_type = stream.ReadULong(kTagType);
}

void COdbLocation::WriteObject(COdbStream& stream, uint32_t tag) {
  COdbPersist::WriteObject(stream, tag);
  stream.WriteULong(m_type, kTagType);
}

void COdbLocation::CopyFrom(const COdbPersist& other) {
  COdbPersist::CopyFrom(other);
  // An object of another kind passes only its base part on, and the type stays as it was.
  if (const auto* location = dynamic_cast<const COdbLocation*>(&other)) m_type = location->m_type;
}

COdbLocation* COdbLocation::FindEqualIn(COdbStoreBase* store) {
  if (store == nullptr) return nullptr;
  // The shortcut needs a mark as well as the right store. A location without a mark is not yet
  // stored, so it goes through the search and may find an equal one that is.
  if (GetMark() != 0 && GetStore() == store) {
    AddRef();
    return this;
  }
  EqualSearch search{this};
  // With a visiting function the walk answers the function's answer, which
  // carries no reference; the reference comes from here.
  store->FindBySelect(kClassID, nullptr, true, &MatchEqual, reinterpret_cast<intptr_t>(&search), 0);
  if (search.found != nullptr) search.found->AddRef();
  return search.found;
}

COdbLocation* COdbLocation::RegisterIn(COdbStoreBase* store) {
  if (COdbLocation* found = FindEqualIn(store)) return found;
  auto copy = COdbRefPtr<COdbLocation>::Adopt(static_cast<COdbLocation*>(Clone()));
  // Clone's answer is used without a further test below, so a null one must end here.
  if (!copy) ThrowIfOSError(kOdbErrProtocol);
  if (store != nullptr) {
    // The store being added to is made the current one just for this block, and the earlier one
    // comes back when the block ends, also if AddObject throws. In that case copy gives up the new
    // object as well.
    COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, OdbObjectStore(store));
    store->AddObject(copy.get(), 0, 0);
  }
  return copy.Detach();
}

// ---------------------------------------------------------------------------
// COdbContainerLocation

COdbContainerLocation::COdbContainerLocation(uint32_t type, int16_t close_mode)
    : COdbLocation(type), m_closeMode(close_mode) {}

COdbContainerLocation::~COdbContainerLocation() { DropContainer(); }

uint32_t COdbContainerLocation::GetFileLength(const COdbFileFormat* format) const {
  return COdbLocation::GetFileLength(format) + 8;
}

// The container and the access are not in the stream, so a read leaves both as they are.
void COdbContainerLocation::ReadObject(COdbStream& stream, uint32_t tag) {
  COdbLocation::ReadObject(stream, tag);
  m_required = stream.ReadBool(kTagRequired);
  m_prompt = stream.ReadBool(kTagPrompt);
  // The mode is kept in one signed byte: -1 is written as 255 and comes back as -1. A mode outside
  // -128 to 127 would not survive, as 200 would come back as -56.
  m_closeMode = static_cast<int8_t>(stream.ReadChar(kTagCloseMode));
  m_target = stream.ReadLong(kTagTarget);
}

void COdbContainerLocation::WriteObject(COdbStream& stream, uint32_t tag) {
  COdbLocation::WriteObject(stream, tag);
  stream.WriteBool(m_required, kTagRequired);
  stream.WriteBool(m_prompt, kTagPrompt);
  stream.WriteChar(static_cast<uint8_t>(m_closeMode), kTagCloseMode);
  stream.WriteLong(m_target, kTagTarget);
}

void COdbContainerLocation::CopyFrom(const COdbPersist& other) {
  COdbLocation::CopyFrom(other);
  const auto* location = dynamic_cast<const COdbContainerLocation*>(&other);
  if (location == nullptr) return;
  m_required = location->m_required;
  m_prompt = location->m_prompt;
  m_closeMode = location->m_closeMode;
  m_target = location->m_target;
  // When both hold the same store, each already has its own reference and nothing moves. This also
  // covers copying a location onto itself.
  if (location->m_container != m_container) {
    // The new store's reference is taken before the old store is let go, so the new one is held
    // whatever that release sets off.
    if (location->m_container != nullptr && gOdbContainerHooks != nullptr) {
      gOdbContainerHooks->RetainStore(location->m_container);
    }
    DropContainer();
    m_container = location->m_container;
  }
}

// The caller's reference becomes the location's, so the caller must not release it afterwards.
// Passing the store already held also works: the old reference goes and the caller's takes its
// place.
void COdbContainerLocation::SetContainer(COdbStoreBase* store) {
  DropContainer();
  m_container = store;
}

void COdbContainerLocation::DropContainer() {
  // The member is null before ReleaseStore runs, so a call that comes back here during the release
  // finds nothing to give back, and a second drop does nothing.
  COdbStoreBase* store = std::exchange(m_container, nullptr);
  if (store != nullptr && gOdbContainerHooks != nullptr) {
    gOdbContainerHooks->ReleaseStore(store, m_closeMode);
  }
}

// Replaces m_target even when the container was resolved long ago, so the ID expected before the
// call is lost. If the target is 7 and the location resolves to a store with ID 9, the target is 9
// afterwards, and a later OpenContainer compares 9 with 9. To have the expected ID checked, call
// OpenContainer first.
COdbStoreBase* COdbContainerLocation::GetContainer(bool create) {
  if (m_container == nullptr && gOdbContainerHooks != nullptr) {
    COdbStoreBase* store = gOdbContainerHooks->FindOpenStore(*this);
    // Both hooks answer with a reference for the caller, which SetContainer then takes over.
    if (store == nullptr && create) store = gOdbContainerHooks->NewStore(*this);
    if (store != nullptr) SetContainer(store);
  }
  if (m_container != nullptr && gOdbContainerHooks != nullptr) {
    m_target = gOdbContainerHooks->GetDatabaseID(m_container);
  }
  return m_container;
}

// Works in a fixed order: resolve, create a missing file, open, and only then compare IDs. With
// m_required off, a differing ID is accepted and m_target keeps the expected value.
COdbStoreBase* COdbContainerLocation::OpenContainer(bool create) {
  const int32_t expected = m_target;
  COdbStoreBase* store = GetContainer(create);
  if (store == nullptr || gOdbContainerHooks == nullptr) return nullptr;
  COdbContainerHooks& hooks = *gOdbContainerHooks;
  // GetContainer took the container's ID; the check is against the one this
  // location expected before it resolved.
  m_target = expected;
  if (!hooks.FileExists(store)) {
    hooks.CreateStoreFile(store);
    // A new file has a new ID that no earlier target can match, so the target follows it. If 7 was
    // expected and the new file gets 12, the check below compares 12 with 12.
    m_target = hooks.GetDatabaseID(store);
  }
  if (!hooks.IsOpen(store)) {
    {
      // Saving the current store and setting it to itself changes nothing now; the purpose is to
      // put it back after OpenStore, whether that returns or throws.
      COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, gOdbCurrentStore);
      hooks.OpenStore(store, m_access);
    }
  }
  // A location that expected no particular database takes this one's.
  if (m_target == 0) m_target = hooks.GetDatabaseID(store);
  if (m_required) {
    while (m_target != hooks.GetDatabaseID(store)) {
      // With prompting off or the prompt declined, the store is let go and the caller gets null.
      // m_target still holds the expected ID, so a later call checks against the same one.
      if (!m_prompt || !Prompt(GetName() + kWrongDatabaseMessage)) {
        DropContainer();
        return nullptr;
      }
    }
  }
  return m_container;
}

COdbPersist* COdbContainerLocation::FindObject(int32_t class_id, COdbSelect* select,
                                               bool with_subclasses, OdbApplyFunction function,
                                               intptr_t argument, int32_t w) {
  // Passing false means a search makes no new store: only a container already resolved, or one
  // found open at this location, is searched. A null answer can therefore mean no container as
  // well as no match.
  COdbStoreBase* store = OpenContainer(false);
  if (store == nullptr) return nullptr;
  return store->FindBySelect(class_id, select, with_subclasses, function, argument, w);
}

COdbPersist* COdbContainerLocation::FindByID(int32_t class_id, int32_t object_id,
                                             bool with_subclasses, OdbApplyFunction function,
                                             intptr_t argument, int32_t w) {
  COdbStoreBase* store = OpenContainer(false);
  if (store == nullptr) return nullptr;
  // The qualification is needed because this class's own FindByID hides the inherited one.
  return COdbPersist::FindByID(store, class_id, object_id, with_subclasses, function, argument, w);
}

// ---------------------------------------------------------------------------
// COdbFileLocation

COdbFileLocation::COdbFileLocation(uint32_t type, int16_t close_mode)
    : COdbContainerLocation(type, close_mode), m_url(this) {}

COdbPersist* COdbFileLocation::Create() { return MakeFileLocation(); }

uint32_t COdbFileLocation::GetFileLength(const COdbFileFormat* format) const {
  return COdbContainerLocation::GetFileLength(format) + COdbBlobHandle::GetFileLength(format) + 1;
}

void COdbFileLocation::ReadObject(COdbStream& stream, uint32_t tag) {
  COdbContainerLocation::ReadObject(stream, tag);
  m_byteField = stream.ReadChar(kTagByteField);
  m_url.Read(stream, kTagURL);
  // A path cached before the read belongs to the old URL. The new one is not looked at here, so a
  // URL whose path is too long raises its error at the first GetNativePath, not while reading.
  m_nativePath.clear();
  m_pathValid = false;
}

void COdbFileLocation::WriteObject(COdbStream& stream, uint32_t tag) {
  COdbContainerLocation::WriteObject(stream, tag);
  stream.WriteChar(m_byteField, kTagByteField);
  m_url.Write(stream, kTagURL);
}

void COdbFileLocation::CopyFrom(const COdbPersist& other) {
  COdbContainerLocation::CopyFrom(other);
  auto* location = dynamic_cast<const COdbFileLocation*>(&other);
  if (location == nullptr) return;
  m_byteField = location->m_byteField;
  m_url.CopyBytes(const_cast<COdbBlobHandle&>(location->m_url));
  // The cached path and its flag are copied together with the URL, so a path not yet derived in
  // the other location is derived here on demand too.
  m_nativePath = location->m_nativePath;
  m_pathValid = location->m_pathValid;
}

int COdbFileLocation::Commit(COdbStream& stream, bool force, bool relocate, bool children) {
  if (IsBusy()) return 0;
  // The URL goes first because WriteObject stores its handle inside the location's record. If the
  // update reports a change, the location is marked dirty so that the base Commit writes the new
  // handle; FinishOwnerWrite follows once that is done.
  const bool moved = m_url.Update(force, relocate);
  if (moved) SetDirty(kOdbChanged);
  const int answer = COdbContainerLocation::Commit(stream, force, relocate, children);
  m_url.FinishOwnerWrite();
  // A change to the URL alone counts: an answer of 0 from the base with moved true still gives 1.
  return (answer != 0 || moved) ? 1 : 0;
}

void COdbFileLocation::AddToFile() {
  COdbContainerLocation::AddToFile();
  m_url.AddToFile();
}

void COdbFileLocation::RemoveFromFile() {
  // The reverse of AddToFile: the URL leaves before the location that owns it.
  m_url.RemoveFromFile();
  COdbContainerLocation::RemoveFromFile();
}

bool COdbFileLocation::Revert() {
  // Both results are taken before they are combined, so a failed revert of the URL does not keep
  // the location itself from being reverted.
  const bool url = m_url.Revert();
  const bool object = COdbContainerLocation::Revert();
  return url && object;
}

bool COdbFileLocation::IsPurgeable(size_t* bytes_needed) {
  // This is more than a question: the URL's bytes are purged here even if the location then turns
  // out not to be purgeable. A path already cached remains usable.
  m_url.Purge(bytes_needed);
  return COdbContainerLocation::IsPurgeable(bytes_needed);
}

int COdbFileLocation::Purge(size_t* bytes_needed) {
  m_url.Purge(bytes_needed);
  return COdbContainerLocation::Purge(bytes_needed);
}

// There is nobody to ask here, so in OpenContainer a required ID that does not match ends with
// null even when the prompt flag is set.
bool COdbFileLocation::Prompt(const std::string& /*message*/) { return false; }

std::string COdbFileLocation::GetName() {
  const std::string path = GetNativePath();
  const size_t slash = path.rfind('/');
  // "/data/a.db" gives "a.db", and a path that ends in "/" gives an empty name.
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool COdbFileLocation::IsEqual(COdbLocation& other) {
  if (other.GetClassID() != GetClassID()) return false;
  // The cast relies on the class ID test above.
  auto& file = static_cast<COdbFileLocation&>(other);
  // Only this side's requirement counts, so the comparison can depend on which location asks. A
  // required location with target 7 differs from one with target 0, but asked the other way round
  // the target 0 skips this test and the paths decide.
  if (IsRequired() && GetTarget() != 0 && file.GetTarget() != GetTarget()) return false;
  return GetNativePath() == file.GetNativePath();
}

void COdbFileLocation::CreateFile(uint32_t /*creator*/) {
  const std::string path = platform::ToNativePath(GetNativePath());
  // DeleteFile throws on every error code, hence the question first. The old file is gone before
  // the new one is opened, so a failed open does not bring it back.
  if (FileExists()) DeleteFile();
  platform::PlatFile file;
  int rc = file.Open(path, platform::PlatFile::kRead | platform::PlatFile::kWrite,
                     platform::PlatFile::Disposition::kCreateAlways, kOdbFileMode);
  if (rc != 0) ThrowOSError(rc, "File create failed!");
  rc = file.Close();
  if (rc != 0) ThrowOSError(rc, "File close failed!");
}

bool COdbFileLocation::FileExists() {
  const std::string path = GetNativePath();
  // A location without a URL has an empty path and is answered without asking the platform. Below,
  // every status error counts as a missing file.
  if (path.empty()) return false;
  bool is_directory = false;
  int64_t size = 0;
  return platform::GetPathStatus(platform::ToNativePath(path), &is_directory, &size) == 0;
}

std::unique_ptr<COdbContainerStream> COdbFileLocation::NewStream(COdbStoreBase* store) {
  auto stream = std::make_unique<COdbWinFileStream>(store);
  stream->SetLocation(this);
  return stream;
}

void COdbFileLocation::DeleteFile() {
  const int rc = platform::DeletePath(platform::ToNativePath(GetNativePath()));
  if (rc != 0) ThrowOSError(rc, "File delete failed!");
}

std::string COdbFileLocation::GetNativePath() {
  if (m_pathValid) return m_nativePath;
  const uint8_t* bytes = m_url.GetData();
  // Missing data gives length 0 and so an empty path, which is cached as valid like any other.
  size_t length = bytes != nullptr ? static_cast<size_t>(m_url.GetLength()) : 0;
  // The text ends at its 0 byte or at the end of the bytes.
  if (length != 0) length = strnlen(reinterpret_cast<const char*>(bytes), length);
  std::string path;
  if (length > kURLPrefixLength) {
    path.assign(reinterpret_cast<const char*>(bytes) + kURLPrefixLength, length - kURLPrefixLength);
  }
  // Checked before the cache is filled, so a path that is too long leaves m_pathValid false and
  // the next call throws again.
  CheckPathLength(path.size());
  m_nativePath = std::move(path);
  m_pathValid = true;
  return m_nativePath;
}

void COdbFileLocation::SetPath(const std::string& path) {
  CheckPathLength(path.size());
  const std::string url = kURLPrefix + path;
  // The cache is set only after the URL has been stored, so if SetData throws, the old path stays
  // cached. The size includes the 0 byte: 18 for "/data/a.db".
  m_url.SetData(url.c_str(), static_cast<int32_t>(url.size() + 1));
  m_nativePath = path;
  m_pathValid = true;
}

// ---------------------------------------------------------------------------

void OdbRegisterLocationClasses() {
  // The file location is registered last, so finding it means that all three classes are in. Base
  // classes go before their subclasses, and the two abstract ones have no maker.
  if (COdbPersistClassInfo::FromID(COdbFileLocation::kClassID) != nullptr) return;
  COdbPersistClassInfo::Register(COdbLocation::kClassID, kOdbClassPersist, "COdbLocation", nullptr);
  COdbPersistClassInfo::Register(COdbContainerLocation::kClassID, COdbLocation::kClassID,
                                 "COdbContainerLocation", nullptr);
  COdbPersistClassInfo::Register(COdbFileLocation::kClassID, COdbContainerLocation::kClassID,
                                 "COdbFileLocation", &MakeFileLocation);
}

void OdbInstallFileLocations() {
  // The classes are registered before streams can make the first location through the maker.
  OdbRegisterLocationClasses();
  OdbSetLocationMaker(&MakeStreamLocation);
}
