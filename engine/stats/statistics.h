// CStatistics holds the engine's counters: how browser requests were served
// (from the cache, after checking with the network, from the network), why
// stored copies were bypassed, DNS cache hits and misses, bytes sent from the
// cache, requests served and busy time. The three sources of viewed pages
// persist from run to run in the statistics file; every other counter starts
// at 0 with each engine start.
//
// The running engine's object is gStatistics, published by the engine's
// start and written and deleted by its stop. Counters are raised by the
// engine's threads and read by the user interface without a lock, so each is
// a relaxed atomic.
//
// Statistics file: "VT.Statistics" in the program folder, the text
// "%d %d %d" of verified, from network, from cache (in that order), with no
// line end. A missing or short file reads as three zeros. Writing goes to
// "VT.Statistics.tmp" first and then replaces the old file in one rename, so
// a write that fails at any point leaves the old file as it was.
#ifndef VT_ENGINE_STATS_STATISTICS_H_
#define VT_ENGINE_STATS_STATISTICS_H_

#include <atomic>
#include <cstdint>
#include <string>

class CStatistics {
 public:
  static constexpr char kFileName[] = "VT.Statistics";
  static constexpr char kTempFileName[] = "VT.Statistics.tmp";

  using Counter = std::atomic<uint32_t>;

  // Reads the statistics file in `folder` (the program folder); every other
  // counter is 0. The object remembers the folder for Write.
  explicit CStatistics(std::string folder);
  CStatistics(const CStatistics&) = delete;
  CStatistics& operator=(const CStatistics&) = delete;

  // Writes the three persisted counters. Returns 0, or 1001 when the file
  // could not be written (the old file then stays as it was).
  int Write() const;

  // The purge's reset of the three persisted counters.
  void ResetHitCounters();

  void CountVerified() { m_verified.fetch_add(1, std::memory_order_relaxed); }
  void CountFromCache() { m_fromCache.fetch_add(1, std::memory_order_relaxed); }
  void CountVerifiedByServer() { m_verifiedByServer.fetch_add(1, std::memory_order_relaxed); }
  void CountFromNetwork() { m_fromNetwork.fetch_add(1, std::memory_order_relaxed); }

  // The running total of bytes received on the TCP streams that count
  // statistics (the browsers' and servers' connections): the network
  // throughput's source.
  static uint32_t GetBytesReceived();

  // The path of the statistics file in `folder`.
  static std::string FilePath(const std::string& folder);

  // A number no other object of this run had: an engine restart may place
  // its new object at the address of the old one, and readers that follow
  // running totals (the Statistics page's meters) must tell them apart.
  uint64_t Serial() const { return m_serial; }

  // In order (persisted ones marked *):
  Counter m_verified{0};           // * a stored copy was found but not usable as stored
  Counter m_fromCache{0};          // * served from a usable stored copy
  Counter m_verifiedByServer{0};   //   revalidations answered 304
  Counter m_fromNetwork{0};        // * not in the cache, or still being fetched
  Counter m_requestsServed{0};     //   GET and HEAD browser requests served
  Counter m_dnsHits{0};
  Counter m_dnsMisses{0};
  Counter m_cacheBytes{0};         //   bytes sent to browsers from stored copies
  Counter m_bypassNotGet{0};
  Counter m_bypassNoCache{0};
  Counter m_bypassAuthorization{0};
  Counter m_computedExpiry{0};
  Counter m_expired{0};
  Counter m_busyTime{0};           //   ms with at least one browser request in work

 private:
  std::string m_folder;
  uint64_t m_serial;
};

// The running engine's statistics, null while the engine is stopped. Set and
// cleared by the engine's start and stop; read by the user interface.
extern std::atomic<CStatistics*> gStatistics;

#endif  // VT_ENGINE_STATS_STATISTICS_H_
