/*
 * Computes a table-driven CRC-32, whose running state passes from update to update and is inverted
 * once at the end, and a 16-bit CRC step that works bit by bit without a table. The string and
 * counted updates apply the same step per byte, so they can be mixed on one state.
 */
#include "foundation/crc32.h"

#include <array>

namespace {

constexpr std::array<uint32_t, 256> MakeCrc32Table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t value = i;
    // Entry 128, for example, shifts down to 1 in seven steps, and the eighth shifts that bit out
    // and leaves 0xEDB88320.
    for (int bit = 0; bit < 8; ++bit) value = (value & 1) ? (value >> 1) ^ 0xEDB88320u : value >> 1;
    table[i] = value;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kCrc32Table = MakeCrc32Table();

}  // namespace

uint32_t Crc32Update(uint32_t state, const void* buffer, size_t count) {
  const unsigned char* p = static_cast<const unsigned char*>(buffer);
  for (size_t i = 0; i < count; ++i) state = kCrc32Table[(state ^ p[i]) & 0xFF] ^ (state >> 8);
  return state;
}

uint32_t Crc32UpdateString(uint32_t state, const char* text) {
  if (text == nullptr) return state;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p)
    state = kCrc32Table[(state ^ *p) & 0xFF] ^ (state >> 8);
  return state;
}

uint32_t Crc32Final(uint32_t state) {
  uint32_t result = ~state;
  return result == 0 ? 0xFFFFFFFFu : result;
}

uint32_t Crc32String(const char* text) { return Crc32Final(Crc32UpdateString(kCrc32Start, text)); }

uint32_t Crc16Step(uint32_t state, uint8_t byte) {
  uint32_t reg = state & 0xFFFF;
  const uint32_t poly = state >> 16;
  for (int bit = 7; bit >= 0; --bit) {
    // The top bit is read before the shift because the mask then drops it.
    const bool top = (reg & 0x8000) != 0;
    reg = ((reg << 1) | ((byte >> bit) & 1)) & 0xFFFF;
    if (top) reg ^= poly;
  }
  return (poly << 16) | reg;
}
