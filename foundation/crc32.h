// The CRC-32 that keys URLs and host names in the cache: the standard
// reflected CRC-32 of IEEE 802.3 (polynomial 0xEDB88320, start 0xFFFFFFFF,
// final inversion), except that a result of 0 becomes 0xFFFFFFFF so that 0
// can mean "no key". Pure functions, safe from any thread.
//
//   uint32_t crc = kCrc32Start;
//   crc = Crc32UpdateString(crc, host);
//   crc = Crc32Update(crc, path, path_length);
//   uint32_t key = Crc32Final(crc);
#ifndef VT_FOUNDATION_CRC32_H_
#define VT_FOUNDATION_CRC32_H_

#include <cstddef>
#include <cstdint>

constexpr uint32_t kCrc32Start = 0xFFFFFFFFu;

// Feeds `count` bytes into a running value and returns the new value.
// REQUIRES: buffer is valid for count bytes (may be null when count is 0).
uint32_t Crc32Update(uint32_t state, const void* buffer, size_t count);
// Feeds the bytes of a C string (not its zero); null or "" changes nothing.
uint32_t Crc32UpdateString(uint32_t state, const char* text);
// Ends a computation: the inverted value, never 0.
uint32_t Crc32Final(uint32_t state);
// The CRC-32 of a C string's bytes; never 0. Null is treated as "".
uint32_t Crc32String(const char* text);

// One byte of a 16-bit shift-register CRC. The state holds the register in
// its low 16 bits and the polynomial in its high 16 bits; the byte's bits go
// in most significant first (a message followed by two zero bytes leaves the
// CRC in the register). Returns the new state.
uint32_t Crc16Step(uint32_t state, uint8_t byte);

#endif  // VT_FOUNDATION_CRC32_H_
