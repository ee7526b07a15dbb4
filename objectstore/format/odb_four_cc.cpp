/*
 * Turns a 32-bit code into four printable characters, and finds a store error's name or text
 * through switches generated from VT_ODB_ERRORS.
 */
#include "objectstore/format/odb_four_cc.h"

std::string OdbFourCCText(uint32_t code) {
  std::string text(4, '.');
  for (int i = 0; i < 4; ++i) {
    // Shifts of 24, 16, 8 and 0 take the top byte first, so 0x4E50666C gives "NPfl".
    const unsigned char c = static_cast<unsigned char>(code >> (24 - 8 * i));
    if (c >= 0x20 && c <= 0x7E) text[i] = static_cast<char>(c);
  }
  return text;
}

const char* OdbErrorName(int32_t code) {
  switch (code) {
#define VT_ODB_ERROR_NAME(name, value, text) \
  case value:                                \
    return #name;
    VT_ODB_ERRORS(VT_ODB_ERROR_NAME)
#undef VT_ODB_ERROR_NAME
  }
  return nullptr;
}

const char* OdbErrorText(int32_t code) {
  switch (code) {
#define VT_ODB_ERROR_TEXT(name, value, text) \
  case value:                                \
    return text;
    VT_ODB_ERRORS(VT_ODB_ERROR_TEXT)
#undef VT_ODB_ERROR_TEXT
  }
  return nullptr;
}
