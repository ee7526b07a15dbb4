/*
 * Spreads amounts over a ring of time buckets and turns their sum into units per second. GetRate
 * and AddAmount call Advance first, which clears the buckets that have aged out, so ComputeRate
 * can simply add up the whole ring. AddTotal turns a running total into an amount and goes through
 * AddAmount, where the peak is raised.
 */
#include "engine/stats/rate_meter.h"

#include <algorithm>
#include <limits>

#include "platform/tick_count.h"

CRateMeter::CRateMeter(uint32_t window_ms, uint32_t bucket_ms, Clock clock)
    : m_clock(clock != nullptr ? clock : &platform::GetTickCount),
      m_buckets(std::max<uint32_t>(1, bucket_ms == 0 ? 1 : window_ms / bucket_ms), 0),
      m_bucketStart(m_clock()),
      m_bucketMs(bucket_ms),
      m_windowMs(window_ms) {}

void CRateMeter::Advance() {
  const uint32_t now = m_clock();
  const uint32_t count = static_cast<uint32_t>(m_buckets.size());
  uint32_t stepped = 0;
  // Each step clears the oldest bucket and makes it the current one. The bound on `stepped` also
  // ends the loop when m_bucketMs is 0.
  while (now - m_bucketStart > m_bucketMs && stepped < count) {
    m_buckets[m_nextIndex] = 0;
    m_nextIndex = (m_nextIndex + 1) % count;
    m_bucketStart += m_bucketMs;
    ++stepped;
  }
  if (stepped == count) m_bucketStart = now;  // a pause longer than the window
}

uint32_t CRateMeter::ComputeRate() const {
  if (m_windowMs == 0) return 0;
  uint64_t sum = 0;
  for (uint64_t bucket : m_buckets) sum += bucket;
  // sum * 1000 cannot overflow for any sum of 32-bit amounts in a window of
  // realistic length; clamp the product all the same.
  const uint64_t limit = std::numeric_limits<uint64_t>::max() / 1000;
  const uint64_t rate = (sum > limit ? std::numeric_limits<uint64_t>::max() : sum * 1000) / m_windowMs;
  return static_cast<uint32_t>(std::min<uint64_t>(rate, std::numeric_limits<uint32_t>::max()));
}

uint32_t CRateMeter::GetRate() {
  Advance();
  return ComputeRate();
}

uint32_t CRateMeter::AddAmount(uint32_t amount) {
  Advance();
  const uint32_t count = static_cast<uint32_t>(m_buckets.size());
  // Adding count before subtracting 1 keeps the index from wrapping: with m_nextIndex 0 and 30
  // buckets it gives 29.
  m_buckets[(m_nextIndex + count - 1) % count] += amount;
  const uint32_t rate = ComputeRate();
  if (rate > m_peak) m_peak = rate;
  return rate;
}

uint32_t CRateMeter::AddTotal(uint32_t total) {
  const uint32_t amount = total - m_lastTotal;
  m_lastTotal = total;
  return AddAmount(amount);
}
