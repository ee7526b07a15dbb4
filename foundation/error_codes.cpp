/*
 * Both lookups expand the table in error_codes.h into one case per entry, so a new entry needs no
 * edit here, and a number used twice does not compile.
 */
#include "foundation/error_codes.h"

const char* FoundationErrorName(int error) {
  switch (error) {
#define VT_ERROR_NAME(name, number, text) \
  case number:                            \
    return #name;
    VT_FOUNDATION_ERRORS(VT_ERROR_NAME)
#undef VT_ERROR_NAME
  }
  return nullptr;
}

const char* FoundationErrorText(int error) {
  switch (error) {
#define VT_ERROR_TEXT(name, number, text) \
  case number:                            \
    return text;
    VT_FOUNDATION_ERRORS(VT_ERROR_TEXT)
#undef VT_ERROR_TEXT
  }
  return "unknown error";
}
