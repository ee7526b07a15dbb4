// ResourceText: string resource `id` (platform/string_table.h) as a QString
// for the widgets, decoded as UTF-8; empty when there is no such resource.
// Any thread.
#ifndef VT_APP_UI_RESOURCE_TEXT_H_
#define VT_APP_UI_RESOURCE_TEXT_H_

#include <QString>
#include <cstdint>

#include "platform/string_table.h"

inline QString ResourceText(uint32_t id) {
  const char* text = platform::FindString(id);
  return text != nullptr ? QString::fromUtf8(text) : QString();
}

#endif  // VT_APP_UI_RESOURCE_TEXT_H_
