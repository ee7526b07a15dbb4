#include "engine/engine_errors.h"

#include "foundation/error_codes.h"

const char* EngineErrorName(int error) {
  switch (error) {
#define VT_ENGINE_ERROR_NAME(name, number, text) \
  case number:                                   \
    return #name;
    VT_ENGINE_ERRORS(VT_ENGINE_ERROR_NAME)
#undef VT_ENGINE_ERROR_NAME
  }
  return nullptr;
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
