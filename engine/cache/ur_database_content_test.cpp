/*
 * Tests the page record against a real database file, from its bytes on disk up to its behaviour
 * as a content object. Most tests build a Page, add it with AddPage and compare the record with
 * the same Page again, often after a commit and Reopen, so that the values must have come from the
 * file. The fixture owns the environment and the one open database; a test that holds a record
 * releases it before it reopens. The texts and Store tests create a bare record instead and set
 * the current store themselves.
 */
#include "engine/cache/ur_database_content.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/cache/cache_test_util.h"
#include "foundation/char_stream.h"
#include "objectstore/format/odb_format.h"
#include "objectstore/objects/odb_memory.h"

namespace {

using cache_test::AddPage;
using cache_test::CCacheEnvironment;
using cache_test::ExpectPage;
using cache_test::MakePage;
using cache_test::Page;

// Collects what is written, every write appended.
class CTextSink final : public CCharStream {
 public:
  int PutChar(int c) override {
    text += static_cast<char>(c);
    return 0;
  }
  int Write(const void* buffer, size_t count) override {
    text.append(static_cast<const char*>(buffer), count);
    return 0;
  }
  // The sink is only written to, so reading reports the end at once.
  int GetChar() override { return kEnd; }
  void UngetChar(int) override {}
  std::string text;
};

class CURDatabaseContentTest : public ::testing::Test {
 protected:
  // Closes the database and opens a new object on the same file, so that
  // everything read afterwards comes from the disk.
  void Reopen() {
    m_database->CloseStore();
    // The old object goes before the new one is opened. With the assignment alone, OpenDatabase
    // would run while the old object still existed.
    m_database.reset();
    m_database = m_env.OpenDatabase();
  }

  // Declared before m_database, whose initializer uses it, and so also destroyed after it.
  CCacheEnvironment m_env;
  std::unique_ptr<CCacheDatabase> m_database = m_env.OpenDatabase();
};

TEST_F(CURDatabaseContentTest, RecordsRoundTripThroughAReopenedDatabase) {
  struct Case {
    const char* name;
    size_t body;
    const char* cookie;
    bool valid;
    uint8_t type;
  };
  // The sizes run from nothing to many blocks; 1460 * 3 + 17 is 4397 bytes, a length that is no
  // multiple of 1460.
  const Case cases[] = {
      {"no content at all", 0, nullptr, false, 0},
      {"one block", 100, "id=7", true, 2},
      {"a few blocks", 1460 * 3 + 17, "", true, 3},
      {"300 KB over many blocks", 300 * 1024, "session=abc; theme=dark", true, 7},
  };
  std::vector<Page> pages;
  int n = 0;
  for (const Case& c : cases) {
    Page page = MakePage(++n, c.body);
    // Clears whatever MakePage has put there, so that this record really has no content and takes
    // the path of an empty part.
    if (c.body == 0) page.content.clear();
    page.cookie = c.cookie;
    page.valid = c.valid;
    page.type = c.type;
    page.last_access = 1000u + static_cast<uint32_t>(n);
    // The second and fourth pages get a time above the signed 32-bit range, which would show a
    // signed read or write; the others get 0.
    page.expiry = n % 2 == 0 ? 0xFFFFFFF0u : 0;
    page.hits = -n;  // signed in the record
    AddPage(*m_database, page);
    pages.push_back(page);
  }
  // Only committed records can be found after Reopen, which works from the file alone.
  m_database->Commit(0, 1, nullptr);
  Reopen();
  for (size_t i = 0; i < pages.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    COdbRefPtr<CURDatabaseContent> record = m_database->FindPageRecord(pages[i].Key());
    ASSERT_TRUE(record);
    ExpectPage(*record, pages[i]);
  }
}

// Pins the byte layout, which a round trip cannot do: a change made alike in reading and writing
// would still pass there. Offsets count from the record's mark: the handles start at 6, the fields
// at 6 + 32 = 38, the content's descriptor at 38 + 36 = 74 and the tail at 74 + 22 = 96, for 101
// bytes in all.
TEST_F(CURDatabaseContentTest, StoredRecordLayout) {
  Page page = MakePage(1, 10);
  page.last_access = 0x01020304;
  page.expiry = 0x05060708;
  page.hits = -2;
  page.key = 0xCAFEF00D;
  page.type = 4;
  COdbRefPtr<CURDatabaseContent> record = AddPage(*m_database, page);
  const uint32_t mark = record->GetMark();
  EXPECT_EQ(record->GetFileLength(m_database->GetFileFormat()), 6u + 32 + 36 + 22 + 5);
  m_database->Commit(0, 1, nullptr);
  const std::string bytes = platform::ReadFileForTesting(m_env.File(kCacheDatabaseName));
  ASSERT_GE(bytes.size(), mark + 101u);
  auto u32 = [&](size_t at) {
    return OdbGetU32(reinterpret_cast<const uint8_t*>(&bytes[mark + at]));
  };
  // Persistent part (flag word, version), then the four handles.
  EXPECT_EQ(u32(6 + 4), page.url.size() + 1) << "URL handle: mark, then length with the zero";
  EXPECT_EQ(u32(14 + 4), page.title.size() + 1);
  // The cookie is the third handle, at 6 + 2 * 8 = 22.
  EXPECT_EQ(u32(22), 0u) << "an unset cookie has no extent";
  EXPECT_EQ(u32(22 + 4), 0u);
  EXPECT_EQ(u32(30 + 4), page.agent.size() + 1);
  EXPECT_EQ(u32(38), 0x01020304u);
  EXPECT_EQ(u32(42), 0x05060708u);
  EXPECT_EQ(u32(46), page.fetch_time);
  EXPECT_EQ(u32(50), page.last_modified);
  EXPECT_EQ(u32(54), page.content.size());
  EXPECT_EQ(u32(58), page.hash);
  // The hits of -2 as an unsigned big-endian word.
  EXPECT_EQ(u32(62), 0xFFFFFFFEu);
  EXPECT_EQ(u32(66), 0u) << "last hit";
  EXPECT_EQ(u32(70), 0xCAFEF00Du);
  EXPECT_EQ(u32(74), 1u) << "the content's block count opens its descriptor";
  EXPECT_EQ(bytes[mark + 96], 1) << "valid";
  EXPECT_EQ(bytes[mark + 97], 4) << "type";
  EXPECT_EQ(bytes.substr(mark + 98, 3), std::string(3, '\0'));
  // The URL's bytes sit at their own mark, zero included.
  const uint32_t url_mark = u32(6);
  EXPECT_EQ(bytes.substr(url_mark, page.url.size() + 1), page.url + '\0');
}

TEST_F(CURDatabaseContentTest, KeyIndexFindsAndFollowsTheKey) {
  Page page = MakePage(1, 50);
  COdbRefPtr<CURDatabaseContent> record = AddPage(*m_database, page);
  AddPage(*m_database, MakePage(2, 50));
  EXPECT_EQ(m_database->FindPageRecord(Crc32String(page.url.c_str())).get(), record.get());
  // Goes through Refile. The two lookups that follow check both halves: the old key's entry is
  // gone and the new one leads to the same object.
  record->SetKey(0x12345678);
  EXPECT_FALSE(m_database->FindPageRecord(page.Key()));
  EXPECT_EQ(m_database->FindPageRecord(0x12345678).get(), record.get());
  // The reference is dropped first, because Reopen closes the store that the record belongs to.
  record.Release();
  m_database->Commit(0, 1, nullptr);
  Reopen();
  EXPECT_FALSE(m_database->FindPageRecord(page.Key()));
  record = m_database->FindPageRecord(0x12345678);
  ASSERT_TRUE(record);
  page.key = 0x12345678;
  ExpectPage(*record, page);
  // The second page checks that re-filing one record leaves the entry of another in place.
  EXPECT_TRUE(m_database->FindPageRecord(MakePage(2, 50).Key()));
}

TEST_F(CURDatabaseContentTest, DumpWritesTheTwelveLines) {
  Page page;
  page.url = "http://h.example/p";
  page.title = "p";
  page.agent = "UA";
  page.key = 0xABCDEF01;
  page.hits = 3;
  // Printed as 1F, since the dump does not pad its hexadecimal values.
  page.hash = 0x1F;
  page.type = 2;
  page.fetch_time = 784111777;
  page.last_modified = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
  // One hour after the fetch, hence 09:49:37 in the last line of the dump.
  page.expiry = 784111777 + 3600;
  page.content = "0123456789";
  COdbRefPtr<CURDatabaseContent> record = AddPage(*m_database, page);
  CTextSink sink;
  record->Dump(sink);
  // Database Size: the record (101 bytes in this format), the texts with
  // their zeros (19 + 2 + 0 + 3), 400, and the 10 content bytes.
  const std::string expected =
      "Url: http://h.example/p\n"
      "Page Title: p\n"
      "Database Object ID: " +
      std::to_string(record->GetID()) +
      "\n"
      "Content ID (HASH): ABCDEF01\n"
      "Hits: 3\n"
      "Last hit #: 0\n"
      "Content Type: HTML\n"
      "Valid: true\n"
      "Database Size: 535\n"
      "Content Hash: 1F\n"
      "Last-modified: Sun, 06 Nov 1994 08:49:37 GMT\n"
      "Cache expires: Sun, 06 Nov 1994 09:49:37 GMT\n";
  EXPECT_EQ(sink.text, expected);
}

TEST_F(CURDatabaseContentTest, TextsAndTheProvisionalTitle) {
  // Makes the test's database the current store while the record is created and used; the old
  // value returns at the end of the scope.
  COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, m_database.get());
  // Adopt takes over the reference that the new object starts with instead of adding one. The
  // record is never stored, so its texts live in memory only.
  auto record = COdbRefPtr<CURDatabaseContent>::Adopt(new CURDatabaseContent());
  EXPECT_STREQ(record->GetURL(), "");
  EXPECT_STREQ(record->GetCookie(), "");
  record->SetURL("http://a.example/dir/name.gif");
  EXPECT_STREQ(record->GetTitle(), "name.gif") << "an empty title takes the URL's last part";
  record->SetTitle("Real title");
  // The title now has 11 bytes with its zero, more than the 1 that counts as empty, so SetURL
  // leaves it alone.
  record->SetURL("http://a.example/other");
  EXPECT_STREQ(record->GetTitle(), "Real title") << "a title is kept";
  // Null is stored as an empty text of one byte, which reads the same as a cookie never set.
  record->SetCookie(nullptr);
  EXPECT_STREQ(record->GetCookie(), "");
  EXPECT_TRUE(record->IsURL("http://a.example/other"));
  EXPECT_FALSE(record->IsURL("http://a.example/Other"));
}

TEST_F(CURDatabaseContentTest, DiscardLeavesARecordInUse) {
  const Page page = MakePage(1, 3000);
  COdbRefPtr<CURDatabaseContent> record = AddPage(*m_database, page);
  record->SetInUse(1);
  // The count is 1, so Discard returns at its first check.
  record->Discard();
  EXPECT_TRUE(record->IsStored());
  EXPECT_EQ(m_database->FindPageRecord(page.Key()).get(), record.get());
  // Released while not valid: the last holder's release discards it.
  record->SetValid(false);
  // The count falls from 1 to 0, so this time Discard passes its check, raises the count again and
  // removes the record. The test's own reference keeps the object usable for the checks below.
  record->SetInUse(0);
  EXPECT_FALSE(record->IsStored());
  EXPECT_FALSE(m_database->FindPageRecord(page.Key()));
  record->SetInUse(0);
  EXPECT_EQ(record->GetInUseCount(), 1u)
      << "the discard keeps the count raised; 0 never goes below";
}

TEST_F(CURDatabaseContentTest, RemoveContentEmptiesTheSequence) {
  const Page page = MakePage(1, 50000);
  COdbRefPtr<CURDatabaseContent> record = AddPage(*m_database, page);
  record->RemoveContent();
  // The size is a stored field, while GetContentLength walks the blocks, so the two are checked
  // apart.
  EXPECT_EQ(record->GetSize(), 0u);
  EXPECT_EQ(record->GetContentLength(), 0u);
  record.Release();
  m_database->Commit(0, 1, nullptr);
  Reopen();
  // The record must still be found by its key: removing the content does not remove the page.
  record = m_database->FindPageRecord(page.Key());
  ASSERT_TRUE(record);
  EXPECT_EQ(cache_test::ReadContent(*record), "");
}

TEST_F(CURDatabaseContentTest, StoreAddsTheRecordToTheRunningDatabase) {
  // Clears the global on every way out of the test, so that later tests do not see a database that
  // is gone.
  struct Restore {
    ~Restore() { gCacheDatabase = nullptr; }
  } restore;
  COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, m_database.get());
  auto record = COdbRefPtr<CURDatabaseContent>::Adopt(new CURDatabaseContent());
  record->SetURL("http://a.example/stored");
  record->SetKey(Crc32String("http://a.example/stored"));
  // The global is still null here, so Store gives up before it tries to add anything.
  EXPECT_FALSE(record->Store()) << "no running database";
  EXPECT_FALSE(record->IsStored());
  gCacheDatabase = m_database.get();
  EXPECT_TRUE(record->Store());
  EXPECT_TRUE(record->IsStored());
  // The record has its mark by now, so the second call returns at once and adds nothing.
  EXPECT_TRUE(record->Store()) << "stored once";
  EXPECT_EQ(m_database->FindPageRecord(record->GetKey()).get(), record.get());
}

TEST_F(CURDatabaseContentTest, PurgedTextsAndContentComeBackFromTheFile) {
  const Page page = MakePage(1, 20000);
  COdbRefPtr<CURDatabaseContent> record = AddPage(*m_database, page);
  // Has to come before the purge: a content root without file space is refused by PartMayPurge,
  // and nothing could be read back from the file.
  m_database->Commit(0, 1, nullptr);
  const size_t before = gOdbMemoryUsed;
  record->PurgeMemory();
  EXPECT_LT(gOdbMemoryUsed, before);
  EXPECT_TRUE(record->IsStored()) << "the record itself stays";
  // Reading the page again loads the purged texts and nodes back through the same record.
  ExpectPage(*record, page);
}

}  // namespace
