// Golden bytes of the value encodings: each value against hand-written bytes.
#include "objectstore/format/odb_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "objectstore/format/odb_four_cc.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(OdbFormatTest, IntegersAreBigEndian) {
  uint8_t b[8];
  OdbPutU16(b, 0x1234);
  EXPECT_EQ(Bytes(b, b + 2), (Bytes{0x12, 0x34}));
  EXPECT_EQ(OdbGetU16(b), 0x1234);
  OdbPutU32(b, 0xFFFFFFFE);  // -2 as a signed long
  EXPECT_EQ(Bytes(b, b + 4), (Bytes{0xFF, 0xFF, 0xFF, 0xFE}));
  EXPECT_EQ(static_cast<int32_t>(OdbGetU32(b)), -2);
  // The first character sits in the code's top byte, so a code is stored in reading order.
  OdbPutU32(b, OdbFourCC("NPfl"));
  EXPECT_EQ(Bytes(b, b + 4), (Bytes{'N', 'P', 'f', 'l'}));
}

TEST(OdbFormatTest, FlagWordIsBitReversedLowByteFirst) {
  struct Case {
    uint16_t flags;
    Bytes stored;
  } cases[] = {
      {0x0001, {0x80, 0x00}},
      {0x0100, {0x00, 0x80}},
      {0x0C03, {0xC0, 0x30}},
      {0x8000, {0x00, 0x01}},
      {0xFFFF, {0xFF, 0xFF}},
  };
  // Take 0x0C03: the low byte 03 goes first and reverses to C0, then 0C reverses to 30.
  for (const Case& c : cases) {
    uint8_t b[2];
    OdbPutFlagWord(b, c.flags);
    EXPECT_EQ(Bytes(b, b + 2), c.stored) << std::hex << c.flags;
    EXPECT_EQ(OdbGetFlagWord(b), c.flags);
  }
}

TEST(OdbFormatTest, RealsAreIeeeBigEndian) {
  uint8_t b[8];
  OdbPutFloat(b, 1.0f);
  EXPECT_EQ(Bytes(b, b + 4), (Bytes{0x3F, 0x80, 0x00, 0x00}));
  EXPECT_EQ(OdbGetFloat(b), 1.0f);
  // -2.5 is -1.25 * 2^1: the biased exponent 1024 with the sign gives C00, and the fraction .25
  // gives the following 4.
  OdbPutDouble(b, -2.5);
  EXPECT_EQ(Bytes(b, b + 8), (Bytes{0xC0, 0x04, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(OdbGetDouble(b), -2.5);
}

// The exponent is biased by 16383 and the mantissa's top bit is explicit. 0.75 is 1.5 * 2^-1, so
// the head is 16382, or 3FFE, and the mantissa starts with C0. For 2^-1074 the head is 16383 -
// 1074 = 15309, or 3BCD.
TEST(OdbFormatTest, ExtendedRealGoldenBytes) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    Bytes stored;
  } cases[] = {
      {1.0, {0x3F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}},
      {-2.0, {0xC0, 0x00, 0x80, 0, 0, 0, 0, 0, 0, 0}},
      {0.75, {0x3F, 0xFE, 0xC0, 0, 0, 0, 0, 0, 0, 0}},
      {0.0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {-0.0, {0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {inf, {0x7F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}},
      {-inf, {0xFF, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}},
      // The smallest subnormal double, 2^-1074, is a normal extended value.
      {std::ldexp(1.0, -1074), {0x3B, 0xCD, 0x80, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    uint8_t b[10];
    OdbPutExtended(b, c.value);
    EXPECT_EQ(Bytes(b, b + 10), c.stored) << c.value;
    const double back = OdbGetExtended(b);
    EXPECT_EQ(back, c.value);
    // 0.0 and -0.0 compare equal, so only the sign bit tells them apart.
    EXPECT_EQ(std::signbit(back), std::signbit(c.value));
  }
  uint8_t b[10];
  // NaN is tested outside the table because it never compares equal to itself.
  OdbPutExtended(b, std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(OdbGetU16(b), 0x7FFF);
  EXPECT_TRUE(std::isnan(OdbGetExtended(b)));
}

TEST(OdbFormatTest, ExtendedRealOutsideDoubleRange) {
  // 2^20000 overflows to infinity, 2^-20000 underflows to zero.
  uint8_t big[10] = {0x4E, 0x1F, 0x80, 0, 0, 0, 0, 0, 0, 0};
  // The head 4E1F is 19999, which is 3616 above the bias, while doubles end just below 2^1024.
  EXPECT_TRUE(std::isinf(OdbGetExtended(big)));
  uint8_t small[10] = {0x31, 0xDF, 0x80, 0, 0, 0, 0, 0, 0, 0};
  // The head 31DF is 12767, which is 3616 below the bias and far under the smallest subnormal,
  // 2^-1074.
  EXPECT_EQ(OdbGetExtended(small), 0.0);
}

TEST(OdbFormatTest, FourCCTextAndErrorNames) {
  EXPECT_EQ(OdbFourCCText(OdbFourCC("~cps")), "~cps");
  // The zero byte has no printable character and appears as a dot.
  EXPECT_EQ(OdbFourCCText(0x00414243), ".ABC");
  EXPECT_STREQ(OdbErrorName(kOdbErrUnknown), "kOdbErrUnknown");
  EXPECT_STREQ(OdbErrorName(-84), "kOdbErrNoFormat");
  // A plain errno value has no store name, so callers must expect null.
  EXPECT_EQ(OdbErrorName(2), nullptr);
}

}  // namespace
