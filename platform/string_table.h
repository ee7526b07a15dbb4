// The program's string resources: the compiled table behind LoadString, id ->
// text. The ids are the numbers by which the program's code and its texts
// (error pages, messages, registry key paths) name each other. Ids are 16
// bits; higher bits of an id are ignored, as the desktop platform does.
// Texts hold the bytes the program shows or stores, escape sequences for
// StreamPrintf included.
//
// The table is constant and safe from any thread. The ForTesting override is
// for single-threaded test set-up only.
#ifndef VT_PLATFORM_STRING_TABLE_H_
#define VT_PLATFORM_STRING_TABLE_H_

#include <cstdint>

namespace platform {

// The text of string resource `id`, or null when there is none. The pointer
// stays valid for the life of the process (an override: until it is replaced).
const char* FindString(uint32_t id);

// Copies string resource `id` into `buffer`: at most size - 1 bytes and a
// terminating zero. Returns the number of bytes copied (without the zero);
// 0 and an empty buffer when there is no such resource.
// REQUIRES: buffer holds `size` bytes.
int LoadString(uint32_t id, char* buffer, int size);

// Makes resource `id` answer `text` (a copy is kept); null removes the
// override again.
void SetStringForTesting(uint32_t id, const char* text);

}  // namespace platform

#endif  // VT_PLATFORM_STRING_TABLE_H_
