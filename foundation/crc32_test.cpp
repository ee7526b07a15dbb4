#include "foundation/crc32.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(Crc32Test, KnownValues) {
  struct Case {
    const char* text;
    uint32_t crc;
  } cases[] = {
      {"123456789", 0xCBF43926u},  // the standard check value
      {"a", 0xE8B7BE43u},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
      {"", 0xFFFFFFFFu},  // the inverted start value 0 becomes 0xFFFFFFFF
      {nullptr, 0xFFFFFFFFu},
  };
  for (const Case& c : cases) EXPECT_EQ(c.crc, Crc32String(c.text)) << (c.text ? c.text : "(null)");
}

TEST(Crc32Test, ZeroIsNeverAKey) {
  // These texts have the plain CRC-32 0 (four bytes forged onto a prefix).
  for (const char* text : {"vorn\xF7\xF1\x41\xF6", "http://a/1\x22\x92\xA0", "abc\x5F\x4B\xFD\x58"}) {
    EXPECT_EQ(0u, ~Crc32UpdateString(kCrc32Start, text)) << "forged text lost its zero CRC";
    EXPECT_EQ(0xFFFFFFFFu, Crc32String(text));
  }
}

TEST(Crc32Test, PiecewiseUpdatesEqualOneRun) {
  const char text[] = "http://www.example.com:80/index.html";
  const size_t length = std::strlen(text);
  for (size_t split = 0; split <= length; ++split) {
    uint32_t state = Crc32Update(kCrc32Start, text, split);
    state = Crc32UpdateString(state, text + split);
    EXPECT_EQ(Crc32String(text), Crc32Final(state)) << "split at " << split;
  }
  EXPECT_EQ(kCrc32Start, Crc32UpdateString(kCrc32Start, nullptr));
  EXPECT_EQ(kCrc32Start, Crc32Update(kCrc32Start, nullptr, 0));
  // Counted updates take zero bytes; strings stop at the first.
  const char with_zero[] = {'a', '\0', 'b'};
  EXPECT_NE(Crc32Final(Crc32Update(kCrc32Start, with_zero, 3)), Crc32String("a"));
}

TEST(Crc32Test, Crc16StepComputesTheShiftRegisterCrc) {
  // The message followed by two zero bytes leaves the CRC in the register:
  // polynomial 0x1021 from 0 gives the XMODEM check value 0x31C3.
  uint32_t state = 0x1021u << 16;
  for (const char* p = "123456789"; *p != '\0'; ++p) state = Crc16Step(state, static_cast<uint8_t>(*p));
  state = Crc16Step(Crc16Step(state, 0), 0);
  EXPECT_EQ(0x31C3u, state & 0xFFFF);
  EXPECT_EQ(0x1021u, state >> 16);
}

}  // namespace
