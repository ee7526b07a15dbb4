// CRateMeter turns a running byte total into a per-second rate over a
// sliding window, kept as a ring of buckets (the Statistics page uses 3000 ms
// in 100 ms buckets), and remembers the highest rate it has computed.
//
// Sums and the rate are computed in 64 bits, so a window of any traffic
// gives the true rate; the rate is reported in 32 bits, saturating. Ticks are
// compared by unsigned difference, so the tick count's wrap does no harm.
//
// A meter belongs to one thread (the user interface's); it has no lock.
#ifndef VT_ENGINE_STATS_RATE_METER_H_
#define VT_ENGINE_STATS_RATE_METER_H_

#include <cstdint>
#include <vector>

class CRateMeter {
 public:
  using Clock = uint32_t (*)();

  // `window_ms` / `bucket_ms` buckets (at least one), zeroed. `clock` answers
  // milliseconds; null means the system tick count.
  CRateMeter(uint32_t window_ms, uint32_t bucket_ms, Clock clock = nullptr);

  // Units per second over the window.
  uint32_t GetRate();
  // Counts total - the last total seen (modulo 2^32, so a running counter
  // that wraps still counts right), keeps total as the last total, raises
  // the peak and answers the rate.
  uint32_t AddTotal(uint32_t total);
  // Only keeps total as the last total: the meter starts from a running
  // counter without counting what came before.
  void SetTotal(uint32_t total) { m_lastTotal = total; }
  // Counts `amount` in the current bucket, raises the peak, answers the rate.
  uint32_t AddAmount(uint32_t amount);

  uint32_t GetPeak() const { return m_peak; }
  uint32_t GetLastTotal() const { return m_lastTotal; }

 private:
  void Advance();
  uint32_t ComputeRate() const;

  Clock m_clock;
  uint32_t m_lastTotal = 0;
  uint32_t m_peak = 0;
  std::vector<uint64_t> m_buckets;
  uint32_t m_nextIndex = 0;  // the bucket cleared next; the current one is before it
  uint32_t m_bucketStart;
  uint32_t m_bucketMs;
  uint32_t m_windowMs;
};

#endif  // VT_ENGINE_STATS_RATE_METER_H_
