#include "objectstore/format/odb_format.h"

#include <cmath>
#include <limits>

namespace {

constexpr int kExtendedBias = 16383;
constexpr uint16_t kExtendedMaxExponent = 0x7FFF;
constexpr uint64_t kIntegerBit = uint64_t{1} << 63;

}  // namespace

void OdbPutExtended(uint8_t* p, double v) {
  const uint64_t bits = std::bit_cast<uint64_t>(v);
  const uint16_t sign = (bits >> 63) ? 0x8000 : 0;
  uint16_t exponent = 0;
  uint64_t mantissa = 0;
  if (std::isnan(v)) {
    // Quiet NaN, payload kept below the integer and quiet bits.
    exponent = kExtendedMaxExponent;
    mantissa = kIntegerBit | (uint64_t{1} << 62) | ((bits & 0xFFFFFFFFFFFFFull) << 11);
  } else if (std::isinf(v)) {
    exponent = kExtendedMaxExponent;
    mantissa = kIntegerBit;
  } else if (v != 0.0) {
    // v = f * 2^e with 0.5 <= |f| < 1; the 64-bit mantissa holds |f| * 2^64
    // exactly, subnormal doubles included (they become normal here).
    int e = 0;
    const double f = std::frexp(std::fabs(v), &e);
    mantissa = static_cast<uint64_t>(std::ldexp(f, 64));
    exponent = static_cast<uint16_t>(e - 1 + kExtendedBias);
  }
  OdbPutU16(p, static_cast<uint16_t>(sign | exponent));
  OdbPutU64(p + 2, mantissa);
}

double OdbGetExtended(const uint8_t* p) {
  const uint16_t head = OdbGetU16(p);
  const uint64_t mantissa = OdbGetU64(p + 2);
  const bool negative = (head & 0x8000) != 0;
  const int exponent = head & kExtendedMaxExponent;
  double magnitude;
  if (exponent == kExtendedMaxExponent) {
    magnitude = (mantissa << 1) == 0 ? std::numeric_limits<double>::infinity()
                                     : std::numeric_limits<double>::quiet_NaN();
  } else if (mantissa == 0) {
    magnitude = 0.0;
  } else {
    // value = mantissa * 2^(exponent - bias - 63); ldexp gives an infinity
    // or a subnormal (or zero) when the value lies outside the double's range.
    magnitude = std::ldexp(static_cast<double>(mantissa), exponent - kExtendedBias - 63);
  }
  return negative ? -magnitude : magnitude;
}
