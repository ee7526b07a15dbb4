// A cache hit served end to end inside the engine: a page request for a URL
// whose stored copy is usable, through CPageRequest::Serve (the URL's read
// lock, the record's look-up, the decisions, the send of the stored head and
// body) into a consumer that copies the bytes into memory. Pages of 1, 5 and
// 50 KiB; the figure is requests per second. One store thread serves, so the
// store lock is never contended.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "engine/cache/cache_database.h"
#include "engine/cache/engine_classes.h"
#include "engine/cache/engine_store_app.h"
#include "engine/cache/page_consumer.h"
#include "engine/cache/ur_database_content.h"
#include "engine/fetch/page_request.h"
#include "engine/http/http_header_table.h"
#include "engine/http/http_request.h"
#include "engine/prefs/preferences.h"
#include "foundation/buffer.h"
#include "foundation/chain_stream.h"
#include "foundation/crc32.h"
#include "foundation/framework.h"
#include "foundation/http_date.h"
#include "foundation/store_context.h"
#include "foundation/store_thread.h"
#include "objectstore/space/odb_sequence.h"
#include "platform/event.h"
#include "platform/test_folders.h"
#include "platform/wait.h"

namespace {

// Each iteration times one CPageRequest, from construction through Serve to destruction, against a
// database holding a single page. The benchmark function only starts a CBenchThread and waits; the
// thread's Run opens the database, sets the store globals, stores the page, parses one request for
// it and drives the timing loop. CMemoryConsumer gathers the body, and its size after the loop
// shows whether the last reply came whole.
constexpr char kURL[] = "http://bench.example/page.html";
constexpr char kAgent[] = "BenchAgent/1.0";
constexpr int32_t kBlock = 1460;

// Keeps the last reply's bytes, as a browser's buffer would.
class CMemoryConsumer final : public CPageConsumer {
 public:
  // The callback owns the URL it is handed, so an ignored link or image must still be deleted.
  void OnInlineImage(CParsedURL* url) override { delete url; }
  void OnLink(CParsedURL* url) override { delete url; }
  // Emptying the buffer at each header keeps one reply in it; otherwise bodies would pile up over
  // the iterations and the size check after the loop would fail.
  int WriteHeader(CHTTPResponse*) override {
    m_bytes.clear();
    return 0;
  }
  // Appends, so a body that comes in several calls, or in a chain of several segments, ends up
  // whole and in order.
  int WriteBody(CBuffer* chain, int) override {
    for (CBuffer* segment = chain; segment != nullptr; segment = segment->Next()) {
      m_bytes.append(reinterpret_cast<const char*>(segment->Data()), segment->Length());
    }
    return 0;
  }
  CCharStream* GetOutputStream() override { return nullptr; }

  std::string m_bytes;
};

// The record is marked in use before it is added and released only after its bytes and fields are
// complete, with SetValid(true) just before the release. Head and body are stored as one sequence,
// but SetSize gets the body alone: for 1 KiB, 1,090 bytes are stored and the size is 1,024.
void StorePage(CCacheDatabase& database, size_t body_bytes) {
  auto record = COdbRefPtr<CURDatabaseContent>::Adopt(new CURDatabaseContent());
  record->SetURL(kURL);
  record->SetAgent(kAgent);
  record->SetKey(Crc32String(kURL));
  record->SetInUse(1);
  database.AddObject(record.get(), 0, 0);
  const std::string content = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                              std::to_string(body_bytes) + "\r\n\r\n" +
                              std::string(body_bytes, 'p');
  std::unique_ptr<COdbSequenceCursor> cursor = COdbSequenceCursor::New(&record->Content(), true);
  // The last piece may be short: a 5 KiB page has a 66-byte head, so 5,186 bytes go in as three
  // blocks of 1,460 and one of 806.
  for (size_t at = 0; at < content.size(); at += kBlock) {
    const size_t count = std::min<size_t>(kBlock, content.size() - at);
    cursor->Append(static_cast<int32_t>(count), content.data() + at);
  }
  const int32_t now = GmtNow();
  record->SetSize(static_cast<uint32_t>(body_bytes));
  record->SetContentType(kContentHTML);
  // Times are in seconds and 86,400 is one day: modified yesterday, fetched now, expiring in 30
  // days, so the copy stays fresh for the whole run.
  record->SetLastModified(static_cast<uint32_t>(now - 86400));
  record->SetFetchTime(static_cast<uint32_t>(now));
  record->SetExplicitExpiry(static_cast<uint32_t>(now + 86400 * 30));
  record->SetValid(true);
  record->SetInUse(0);
}

// Runs the benchmark's loop on a store thread with the database current.
class CBenchThread final : public CStoreThread {
 public:
  CBenchThread(benchmark::State& state, const std::string& folder)
      : CStoreThread(0, "PageRequestBench", 65536, nullptr, nullptr),
        m_state(state),
        m_folder(folder) {}
  // If the open fails, Run returns before any global points at the local database. After that
  // point both outcomes of the parse reach the end, where gCacheDatabase is cleared before the
  // store closes.
  void Run(void*) override {
    CCacheDatabase database(m_folder);
    if (database.Open() != 0) {
      m_state.SkipWithError("open failed");
      return;
    }
    gCacheDatabase = &database;
    gOdbCurrentStore = &database;
    gOdbMemberStore = &database;
    StorePage(database, static_cast<size_t>(m_state.range(0)) * 1024);
    CChainStream stream;
    // URL and agent are the same constants that StorePage put in the record.
    const std::string browser =
        std::string("GET ") + kURL + " HTTP/1.0\r\nUser-Agent: " + kAgent + "\r\n\r\n";
    stream.Write(browser.data(), browser.size());
    stream.Flush();
    auto request = RefPtr<CHTTPRequest>::Adopt(new CHTTPRequest(&stream, 2400));
    if (request->Parse() != 0) {
      m_state.SkipWithError("the request does not parse");
    } else {
      CMemoryConsumer consumer;
      for (auto _ : m_state) {
        CPageRequest page(&request->m_url, &consumer);
        if (page.Serve(request.get(), 1) != 0) {
          m_state.SkipWithError("the hit failed");
          break;
        }
      }
      // The range is in KiB, so Arg(5) expects 5,120 bytes. Only body bytes count here; a stored
      // head passed on as body would make the sizes differ.
      if (consumer.m_bytes.size() != static_cast<size_t>(m_state.range(0)) * 1024) {
        m_state.SkipWithError("the body did not arrive whole");
      }
      m_state.SetItemsProcessed(m_state.iterations());
    }
    gCacheDatabase = nullptr;
    database.CloseStore();
  }

 private:
  // A reference to the benchmark function's state, so that function must not return while Run is
  // going.
  benchmark::State& m_state;
  std::string m_folder;
};

void BM_CacheHitThroughServe(benchmark::State& state) {
  platform::ScopedTempFolder folder;
  auto* thread = new CBenchThread(state, folder.path());
  thread->Start();
  std::shared_ptr<platform::Event> ended = thread->EndedEvent();
  // The temporary folder and the state belong to this function; leaving before the thread ends
  // would pull both from under it.
  platform::WaitForObject(*ended, platform::kWaitForever);
}
// The loop runs on another thread while this one sleeps, so only wall-clock time means anything.
BENCHMARK(BM_CacheHitThroughServe)
    ->Arg(1)
    ->Arg(5)
    ->Arg(50)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  platform::ScopedRegistryForTesting registry;
  InitFramework();
  {
    // The inner block destroys the preferences and the app before TermFramework runs.
    CEngineStoreApp app;
    RegisterEngineClasses();
    RegisterPageRecordIndexes();
    CPreferences preferences{CPreferences::kKeyPath};
    gPreferences = &preferences;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gPreferences = nullptr;
  }
  TermFramework();
  return 0;
}
