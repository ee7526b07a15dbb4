/*
 * Holds the exception base's destructor and a C string copier.
 */
#include "foundation/quillfarrow_exception.h"

#include <cstring>

CQuillfarrowException::~CQuillfarrowException() = default;

char* StrDup(const char* text) {
  if (text == nullptr) return nullptr;
  // Counts the ending zero, so memcpy brings it along.
  size_t length = std::strlen(text) + 1;
  char* copy = new char[length];
  std::memcpy(copy, text, length);
  return copy;
}
