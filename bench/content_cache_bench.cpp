// The page content paths of the cache:
//   - ReadStoredPage: a browser served a stored 100 KB page through a content
//     reader (head and body, packet-buffer copies), from memory;
//   - DownloadWithFollowers/N: one 1 MB download written in 1460-byte blocks
//     (as a network agent hands them over) while N browsers follow it; the
//     rate is of the download, and "peak_queued" the most bytes one follower
//     had waiting unread;
//   - FindPageRecord: 1000 look-ups of URLs among 100,000 stored records
//     (items_per_second: look-ups).
// Every operation runs on store threads of the framework, as in the engine.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/cache/cache_database.h"
#include "engine/cache/content_cache.h"
#include "engine/cache/content_reader.h"
#include "engine/cache/content_writer.h"
#include "engine/cache/engine_classes.h"
#include "engine/cache/engine_store_app.h"
#include "engine/cache/ur_database_content.h"
#include "engine/prefs/preferences.h"
#include "foundation/buffer.h"
#include "foundation/crc32.h"
#include "foundation/framework.h"
#include "foundation/store_context.h"
#include "foundation/store_thread.h"
#include "foundation/thread.h"
#include "objectstore/space/odb_sequence.h"
#include "platform/event.h"
#include "platform/test_folders.h"
#include "platform/wait.h"

namespace {

using Clock = std::chrono::steady_clock;

// A store thread that runs the jobs it is given, one at a time, with the
// bench database current; between jobs it holds no store lock.
class CWorker final : public CStoreThread {
 public:
  CWorker() : CStoreThread(0, "BenchWorker", 262144, nullptr, nullptr) {}
  // Hands over a job; Wait returns when it has run.
  void Post(std::function<void()> job) {
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      m_job = std::move(job);
    }
    m_posted.Set();
  }
  void Wait() { platform::WaitForObject(m_done, platform::kWaitForever); }
  void Quit() { Post(nullptr); }
  void Run(void*) override {
    for (;;) {
      Unlock();
      platform::WaitForObject(m_posted, platform::kWaitForever);
      Lock();
      std::function<void()> job;
      {
        std::lock_guard<std::mutex> guard(m_mutex);
        job = std::move(m_job);
      }
      if (!job) break;
      gOdbCurrentStore = gCacheDatabase;
      gOdbMemberStore = gCacheDatabase;
      try {
        job();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "bench job failed: %s\n", e.what());
      }
      m_done.Set();
    }
    m_done.Set();
  }

 private:
  std::mutex m_mutex;
  std::function<void()> m_job;
  platform::Event m_posted{false, false};
  platform::Event m_done{false, false};
};

// The framework, one open database and the workers, made once.
struct Bench {
  Bench() {
    InitFramework();
    RegisterEngineClasses();
    RegisterPageRecordIndexes();
    prefs.m_maxImageSize = 4 * 1024 * 1024;
    // Everything stays in memory: the figures are of the content paths, not
    // of the store's purging.
    prefs.m_databaseMemoryCache = 1536u * 1048576;
    gPreferences = &prefs;
    for (auto& worker : workers) {
      worker = new CWorker;
      worker->Start();
    }
    RunOn(0, [this] {
      database = std::make_unique<CCacheDatabase>(folder.path());
      if (database->Open() == 0) gCacheDatabase = database.get();
    });
  }
  void RunOn(int worker, std::function<void()> job) {
    workers[worker]->Post(std::move(job));
    workers[worker]->Wait();
  }

  platform::ScopedRegistryForTesting registry;
  platform::ScopedTempFolder folder;
  CEngineStoreApp app;
  CPreferences prefs{CPreferences::kKeyPath};
  std::unique_ptr<CCacheDatabase> database;
  CWorker* workers[17] = {};
};

Bench& TheBench() {
  static Bench* bench = new Bench;
  return *bench;
}

std::string Pattern(size_t length) {
  std::string bytes(length, '\0');
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(i * 131 + i / 977);
  return bytes;
}

COdbRefPtr<CURDatabaseContent> NewRecord(const std::string& url) {
  COdbRefPtr<CURDatabaseContent> record = NewPageRecord();
  record->SetURL(url.c_str());
  record->SetKey(Crc32String(url.c_str()));
  record->SetValid(true);
  gCacheDatabase->AddObject(record.get(), 0, 0);
  return record;
}

// Reads to the end; answers the bytes read.
uint64_t Drain(CContentReader& reader) {
  uint64_t bytes = 0;
  for (;;) {
    CBuffer* chain = nullptr;
    if (reader.GetChain(&chain) != 0) break;
    bytes += ChainLength(chain);
    ReleaseChain(chain);
  }
  return bytes;
}

void BM_ReadStoredPage(benchmark::State& state) {
  Bench& bench = TheBench();
  const std::string page =
      "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n" + Pattern(100 * 1024);
  COdbRefPtr<CURDatabaseContent> record;
  bench.RunOn(0, [&] {
    record = NewRecord("http://bench.example/stored.html");
    CContentWriter writer(record.get());
    CBuffer chain(const_cast<char*>(page.data()), static_cast<uint32_t>(page.size()));
    writer.WriteBlock(&chain);
  });
  for (auto _ : state) {
    uint64_t bytes = 0;
    bench.RunOn(0, [&] {
      const auto start = Clock::now();
      CContentReader reader(record.get(), false);
      bytes = Drain(reader);
      state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    });
    if (bytes != page.size()) state.SkipWithError("short read");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
  bench.RunOn(0, [&] { record.Release(); });
}
BENCHMARK(BM_ReadStoredPage)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_DownloadWithFollowers(benchmark::State& state) {
  Bench& bench = TheBench();
  const int followers = static_cast<int>(state.range(0));
  const std::string page = Pattern(1024 * 1024);
  uint64_t peak = 0;
  int round = 0;
  for (auto _ : state) {
    COdbRefPtr<CURDatabaseContent> record;
    std::unique_ptr<CContentWriter> writer;
    bench.RunOn(0, [&] {
      record = NewRecord("http://bench.example/download" + std::to_string(round++));
      writer = std::make_unique<CContentWriter>(record.get());
    });
    std::atomic<uint64_t> received{0};
    for (int i = 1; i <= followers; ++i) {
      bench.workers[i]->Post([&] {
        CContentReader reader(record.get(), false);
        received += Drain(reader);
      });
    }
    double seconds = 0;
    bench.RunOn(0, [&] {
      while (writer->FollowerCountForTesting() < followers) CurrentThread()->Sleep(1);
      const auto start = Clock::now();
      for (size_t at = 0; at < page.size(); at += 1460) {
        CBuffer chain(const_cast<char*>(page.data() + at),
                      static_cast<uint32_t>(std::min<size_t>(1460, page.size() - at)));
        writer->WriteBlock(&chain);
      }
      writer->Finish();
      peak = std::max(peak, writer->PeakFollowerQueue());
      writer.reset();  // ends the followers
      // The followers finish their queues with the lock given up here.
      while (received.load() < uint64_t{page.size()} * static_cast<uint64_t>(followers)) {
        CurrentThread()->Sleep(0);
      }
      seconds = std::chrono::duration<double>(Clock::now() - start).count();
    });
    for (int i = 1; i <= followers; ++i) bench.workers[i]->Wait();
    state.SetIterationTime(seconds);
    // The downloaded records stay in the database.
    bench.RunOn(0, [&] { record.Release(); });
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
  state.counters["peak_queued"] = static_cast<double>(peak);
}
BENCHMARK(BM_DownloadWithFollowers)->Arg(1)->Arg(4)->Arg(16)->UseManualTime()->Unit(
    benchmark::kMillisecond);

void BM_FindPageRecord(benchmark::State& state) {
  Bench& bench = TheBench();
  constexpr int kRecords = 100000;
  static bool filled = false;
  auto url = [](int i) { return "http://host" + std::to_string(i % 997) + ".example/p" + std::to_string(i); };
  if (!filled) {
    const auto start = Clock::now();
    bench.RunOn(0, [&] {
      for (int i = 0; i < kRecords; ++i) NewRecord(url(i));
      gCacheDatabase->Commit(0, 0, nullptr);
    });
    std::fprintf(stderr, "filled %d records in %.2f s\n", kRecords,
                 std::chrono::duration<double>(Clock::now() - start).count());
    filled = true;
  }
  std::vector<std::string> urls;
  for (int i = 0; i < 1000; ++i) urls.push_back(url((i * 7919) % kRecords));
  for (auto _ : state) {
    int found = 0;
    bench.RunOn(0, [&] {
      const auto start = Clock::now();
      for (const std::string& u : urls) found += FindPageRecord(Crc32String(u.c_str()), u.c_str()) ? 1 : 0;
      state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    });
    if (found != 1000) state.SkipWithError("a record was not found");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * urls.size()));
}
BENCHMARK(BM_FindPageRecord)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The framework and the database are left to the process's end.
  return 0;
}
