#include "engine/engine_errors.h"

#include "foundation/error_codes.h"

namespace {

// Every number lives in one table: a number in both is a duplicate case
// label here, and the build stops.
[[maybe_unused]] constexpr bool IsKnownNumber(int error) {
  switch (error) {
#define VT_ERROR_CASE(name, number, text) case number:
    VT_ENGINE_ERRORS(VT_ERROR_CASE)
    VT_FOUNDATION_ERRORS(VT_ERROR_CASE)
#undef VT_ERROR_CASE
    return true;
  }
  return false;
}
static_assert(IsKnownNumber(1112) && IsKnownNumber(1803) && !IsKnownNumber(1113));

}  // namespace

const char* EngineErrorName(int error) {
  switch (error) {
#define VT_ENGINE_ERROR_NAME(name, number, text) \
  case number:                                   \
    return #name;
    VT_ENGINE_ERRORS(VT_ENGINE_ERROR_NAME)
#undef VT_ENGINE_ERROR_NAME
  }
  return FoundationErrorName(error);
}

const char* EngineErrorText(int error) {
  switch (error) {
#define VT_ENGINE_ERROR_TEXT(name, number, text) \
  case number:                                   \
    return text;
    VT_ENGINE_ERRORS(VT_ENGINE_ERROR_TEXT)
#undef VT_ENGINE_ERROR_TEXT
  }
  return FoundationErrorText(error);
}
