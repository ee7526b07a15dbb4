#include "objectstore/store/odb_location.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "objectstore/format/odb_exception.h"
#include "objectstore/streams/odb_file_stream.h"
#include "objectstore/format/odb_format.h"
#include "objectstore/testing/odb_free_list_test_util.h"
#include "objectstore/objects/odb_ref_ptr.h"
#include "platform/test_folders.h"
#include "objectstore/testing/odb_test_util.h"

namespace {

using odb_space_test::CSpaceStore;

// An empty path skips SetPath, which gives the tests a blank location to load with ReadObject or
// to fill directly through URL().
COdbRefPtr<COdbFileLocation> NewLocation(const std::string& path) {
  auto location = COdbRefPtr<COdbFileLocation>::Adopt(new COdbFileLocation());
  if (!path.empty()) location->SetPath(path);
  return location;
}

// Takes the URL's whole stored length rather than stopping at the first 0 byte, so a missing or
// doubled terminator shows up in the comparison.
std::string URLText(COdbFileLocation& location) {
  const uint8_t* bytes = location.URL().GetData();
  return std::string(reinterpret_cast<const char*>(bytes), location.URL().GetLength());
}

class COdbLocationTest : public ::testing::Test {
 protected:
  void SetUp() override { OdbRegisterLocationClasses(); }
  // A path in the test's own folder (most tests never touch the file).
  std::string PathOf(const char* name) const { return m_folder.Join(name); }
  CSpaceStore store;
  platform::ScopedTempFolder m_folder;
};

TEST_F(COdbLocationTest, PathAndURLRoundTripThroughTheRecord) {
  const std::string path = "/home/ann/.local/share/vorn-tallick/VT.database";
  auto location = NewLocation(path);
  EXPECT_EQ(URLText(*location), "file://" + path + std::string(1, '\0')) << "0 byte counted";
  EXPECT_EQ(location->GetName(), "VT.database");
  // Adds up to 27 bytes, of which the first 6 come before the location's own fields; that is why
  // the checks below start at mark + 6.
  EXPECT_EQ(location->GetFileLength(&store.Format()), 6u + 4 + 8 + 8 + 1);

  location->SetTarget(0x01020304);
  location->AddToFile();
  location->Commit(store.Stream(), false, false, false);
  store.Stream().Flush(false);
  const auto& file = store.Stream().Bytes();
  const uint32_t mark = location->GetMark();
  // type, required, prompt, close mode, target, the 1-byte field, the URL.
  const std::vector<uint8_t> fields(file.begin() + mark + 6, file.begin() + mark + 18);
  // Four bytes hold type 0, 0xFF is the required flag, two zeros are prompt and close mode, and
  // target 0x01020304 follows with its high byte first.
  EXPECT_EQ(fields, std::vector<uint8_t>({0, 0, 0, 0, 0xFF, 0x00, 0x00, 1, 2, 3, 4, 0}));
  EXPECT_EQ(OdbGetU32(&file[mark + 18]), location->URL().GetMark());
  EXPECT_EQ(OdbGetU32(&file[mark + 22]), path.size() + 8);

  auto back = NewLocation("");
  back->SetMarkField(mark);
  back->ReadObject(store.Stream(), kOdbTagObj);
  EXPECT_FALSE(back->IsPathValid()) << "derived only when asked for";
  EXPECT_EQ(back->GetNativePath(), path);
  EXPECT_TRUE(back->IsPathValid());
  EXPECT_EQ(back->GetTarget(), 0x01020304);
  EXPECT_TRUE(back->IsEqual(*location));
}

// Offset 12 is the 6 leading bytes plus 4 for the type, 1 for required and 1 for prompt. There -2
// is stored as 0xFE; read back without its sign it would be 254.
TEST_F(COdbLocationTest, CloseModeIsOneByteReadBackSignExtended) {
  auto location = COdbRefPtr<COdbFileLocation>::Adopt(new COdbFileLocation(7, -2));
  location->SetPath(PathOf("x"));
  location->AddToFile();
  location->Commit(store.Stream(), false, false, false);
  store.Stream().Flush(false);
  EXPECT_EQ(store.Stream().Bytes()[location->GetMark() + 12], 0xFE);
  auto back = NewLocation("");
  back->SetMarkField(location->GetMark());
  back->ReadObject(store.Stream(), kOdbTagObj);
  EXPECT_EQ(back->GetCloseMode(), -2);
  EXPECT_EQ(back->GetType(), 7u);
}

TEST_F(COdbLocationTest, EqualityNeedsTheSameBytesAndTarget) {
  auto a = NewLocation("/data/Cache/x.db");
  struct Case {
    std::string path;
    int32_t target_a, target_b;
    bool equal;
  };
  const Case cases[] = {
      {"/data/Cache/x.db", 0, 0, true},
      {"/data/cache/x.db", 0, 0, false},  // case matters
      {"/data/Cache/x.db2", 0, 0, false},
      {"/data/Cache/x.db", 5, 5, true},
      {"/data/Cache/x.db", 5, 6, false},  // required with a target
      {"/data/Cache/x.db", 0, 6, true},   // no target: any
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto b = NewLocation(c.path);
    // The same `a` serves every row, so both targets are set each time and nothing carries over
    // from the row before.
    a->SetTarget(c.target_a);
    b->SetTarget(c.target_b);
    EXPECT_EQ(a->IsEqual(*b), c.equal);
  }
  a->SetTarget(5);
  // With required off, the target 5 no longer has to match the other location, which was given no
  // target; the paths alone decide.
  a->SetRequired(false);
  EXPECT_TRUE(a->IsEqual(*NewLocation("/data/Cache/x.db")));
}

// A path over 255 characters used to be cut to 255, so the store created,
// truncated or deleted a different file.
TEST_F(COdbLocationTest, PathsOverTheFieldAreRefusedNotCut) {
  // The slash and 254 letters make 255 characters, the longest path taken; one more letter makes
  // 256 and is refused.
  const std::string longest = "/" + std::string(254, 'a');
  auto location = NewLocation(longest);
  EXPECT_EQ(location->GetNativePath(), longest);
  const std::string too_long = longest + "b";
  EXPECT_EQ(FileErrorOf([&] { location->SetPath(too_long); }), ENAMETOOLONG);
  EXPECT_EQ(location->GetNativePath(), longest) << "nothing changed";
  EXPECT_EQ(URLText(*location), "file://" + longest + std::string(1, '\0'));

  // A stored URL naming a longer path (a damaged or foreign file).
  auto stored = NewLocation("");
  const std::string url = "file://" + too_long;
  // Filling the URL directly goes round the length check in SetPath, so the check has to happen
  // again when the path is derived from the URL. The + 1 stores the 0 byte as well.
  stored->URL().SetData(url.c_str(), static_cast<int32_t>(url.size() + 1));
  EXPECT_EQ(FileErrorOf([&] { stored->GetNativePath(); }), ENAMETOOLONG);
  EXPECT_EQ(FileErrorOf([&] { stored->FileExists(); }), ENAMETOOLONG);

  // A stored URL without its 0 byte ends at its length.
  auto unterminated = NewLocation("");
  // The text has exactly 11 characters, so the literal's own 0 byte is left out of the stored
  // data.
  unterminated->URL().SetData("file:///a/b", 11);
  EXPECT_EQ(unterminated->GetNativePath(), "/a/b");
}

TEST_F(COdbLocationTest, FileOperationsCreateReplaceAndDelete) {
  platform::ScopedTempFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const std::string path = folder.Join("VT.database");
  auto location = NewLocation(path);
  EXPECT_FALSE(location->FileExists());
  {
    std::ofstream old(path);
    old << "old contents";
  }
  EXPECT_TRUE(location->FileExists());
  location->CreateFile(10);
  EXPECT_TRUE(location->FileExists());
  EXPECT_EQ(std::filesystem::file_size(path), 0u) << "the old file was replaced";
  // The mask keeps the permission bits alone; the created file must be readable and writable by
  // its owner and by nobody else.
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  location->DeleteFile();
  EXPECT_FALSE(location->FileExists());
  // Deleting a file that is already gone is an error, whereas asking whether it exists, even
  // without a path, answers false.
  EXPECT_EQ(FileErrorOf([&] { location->DeleteFile(); }), ENOENT);
  EXPECT_FALSE(NewLocation("")->FileExists());

  // CreateFile makes the file but not the folders leading to it.
  auto missing_dir = NewLocation(folder.Join("no/such/dir/file"));
  EXPECT_EQ(FileErrorOf([&] { missing_dir->CreateFile(10); }), ENOENT);

  // The file was deleted above, so this also shows that a stream can be made from a location
  // before its file exists.
  std::unique_ptr<COdbContainerStream> stream = location->NewStream(&store);
  auto* file_stream = dynamic_cast<COdbWinFileStream*>(stream.get());
  ASSERT_NE(file_stream, nullptr);
  EXPECT_EQ(file_stream->GetPath(), path);
}

TEST_F(COdbLocationTest, StreamsMakeFileLocationsOnceInstalled) {
  // Installs a process-wide maker; the last line of the test clears it again so that later tests
  // do not inherit it.
  OdbInstallFileLocations();
  COdbStreamLocation* made = OdbMakeLocation(3);
  auto* file = dynamic_cast<COdbFileLocation*>(made);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->GetLocationType(), 3u);
  made->SetNativePath("/var/x");
  EXPECT_EQ(made->GetFileName(), "x");
  made->ReleaseLocation();
  OdbSetLocationMaker(nullptr);
}

// The store side of OpenContainer: stores with a database ID each, open or
// not, with or without a file.
class CContainers final : public COdbContainerHooks {
 public:
  // The fake's record of one store. refs begins at 1 for the reference that NewStore hands to the
  // location.
  struct Store {
    int32_t id = 0;
    bool exists = true;
    bool open = false;
    int refs = 1;
  };
  // Hands the store out with a further reference, as the real hook does, so the location has one
  // to give back.
  COdbStoreBase* FindOpenStore(COdbContainerLocation&) override {
    if (open_store == nullptr) return nullptr;
    RetainStore(open_store);
    return open_store;
  }
  COdbStoreBase* NewStore(COdbContainerLocation&) override {
    ++made;
    return next_store;
  }
  void RetainStore(COdbStoreBase* store) override { ++stores[store].refs; }
  void ReleaseStore(COdbStoreBase* store, int16_t mode) override {
    --stores[store].refs;
    last_close_mode = mode;
  }
  int32_t GetDatabaseID(COdbStoreBase* store) override { return stores[store].id; }
  bool FileExists(COdbStoreBase* store) override { return stores[store].exists; }
  // 777 differs from the file IDs in the table, so a target of 777 proves that the ID was read
  // after the file was created.
  void CreateStoreFile(COdbStoreBase* store) override {
    stores[store].exists = true;
    stores[store].id = 777;
  }
  bool IsOpen(COdbStoreBase* store) override { return stores[store].open; }
  void OpenStore(COdbStoreBase* store, uint32_t access) override {
    EXPECT_EQ(access, kOdbLocationAccess);
    stores[store].open = true;
  }

  std::map<COdbStoreBase*, Store> stores;
  COdbStoreBase* open_store = nullptr;
  COdbStoreBase* next_store = nullptr;
  int made = 0;
  int16_t last_close_mode = 0;
};

TEST_F(COdbLocationTest, OpenContainerChecksTheDatabaseID) {
  CContainers containers;
  // Puts the previous hooks back when the test ends, also if an assertion leaves it early.
  COdbSaveValue<COdbContainerHooks*> hooks(gOdbContainerHooks, &containers);
  // Serves only as an address to look up in the fake's map; its own file is not involved.
  CSpaceStore other;
  COdbStoreBase* const db = &other;
  struct Case {
    const char* what;
    int32_t target;
    int32_t file_id;
    bool exists;
    bool opens;
    int32_t target_after;
  };
  const Case cases[] = {
      {"first open takes the ID", 0, 42, true, true, 42},
      {"the expected ID", 42, 42, true, true, 42},
      {"a replaced file is refused", 42, 43, true, false, 42},
      {"a missing file is created", 42, 0, false, true, 777},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    containers.stores.clear();
    containers.stores[db] = {c.file_id, c.exists, false, 1};
    containers.next_store = db;
    auto location = COdbRefPtr<COdbFileLocation>::Adopt(new COdbFileLocation(0, 3));
    location->SetPath(PathOf("other.db"));
    location->SetTarget(c.target);
    COdbStoreBase* opened = location->OpenContainer(true);
    EXPECT_EQ(opened != nullptr, c.opens);
    EXPECT_EQ(location->GetTarget(), c.target_after);
    EXPECT_EQ(location->PeekContainer(), opened);
    // A refused container must be given back at once, with the location's own close mode 3 and not
    // a default. PeekContainer above has already shown that the location kept no pointer to it.
    if (!c.opens) {
      EXPECT_EQ(containers.stores[db].refs, 0) << "the container is let go";
      EXPECT_EQ(containers.last_close_mode, 3);
    }
    // Both outcomes must end at 0. A refused store released a second time here would stand at -1,
    // and an opened one that the location forgot would stay at 1.
    location.Release();
    EXPECT_EQ(containers.stores[db].refs, 0);
  }
  // Without create and without an open store there is no container.
  auto location = NewLocation(PathOf("none.db"));
  EXPECT_EQ(location->OpenContainer(false), nullptr);
}

TEST_F(COdbLocationTest, RegisterInFindsAnEqualStoredLocationOrAddsACopy) {
  auto location = NewLocation(PathOf("a.db"));
  auto first = COdbRefPtr<COdbLocation>::Adopt(location->RegisterIn(&store));
  ASSERT_NE(first.get(), nullptr);
  EXPECT_NE(first.get(), location.get()) << "a copy was added";
  EXPECT_NE(first->GetMark(), 0u);
  // A fresh location with the same path, so the match must come from comparing contents and not
  // from the object's address.
  auto again = COdbRefPtr<COdbLocation>::Adopt(NewLocation(PathOf("a.db"))->RegisterIn(&store));
  EXPECT_EQ(again.get(), first.get()) << "the stored one is found";
  auto stored = COdbRefPtr<COdbLocation>::Adopt(first->FindEqualIn(&store));
  EXPECT_EQ(stored.get(), first.get()) << "a stored location finds itself";
  EXPECT_EQ(COdbRefPtr<COdbLocation>::Adopt(NewLocation(PathOf("b.db"))->FindEqualIn(&store)).get(),
            nullptr);
  // Takes the added copy out of the fixture's store while `first` still holds it.
  store.Unpublish(first.get());
}

// A null store gives RegisterIn nowhere to search, so it answers with an equal but separate
// object, target included; FindEqualIn answers null instead, since it makes nothing.
TEST_F(COdbLocationTest, RegisterInWithoutAStoreMakesACopy) {
  auto location = NewLocation(PathOf("copy.db"));
  location->SetTarget(9);
  auto copy = COdbRefPtr<COdbLocation>::Adopt(location->RegisterIn(nullptr));
  ASSERT_NE(copy.get(), nullptr);
  ASSERT_NE(copy.get(), location.get());
  EXPECT_TRUE(copy->IsEqual(*location));
  EXPECT_EQ(static_cast<COdbFileLocation*>(copy.get())->GetNativePath(), PathOf("copy.db"));
  EXPECT_EQ(location->FindEqualIn(nullptr), nullptr);
}

}  // namespace
