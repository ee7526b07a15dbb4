#include "app/ui/cache_life.h"

#include "platform/string_table.h"

QString LoadResourceText(uint32_t id) {
  const char* text = platform::FindString(id);
  return text != nullptr ? QString::fromUtf8(text) : QString();
}

QString CacheLifeText(int32_t seconds) {
  for (const CacheLifeChoice& choice : kCacheLifeChoices) {
    if (choice.seconds == seconds) return LoadResourceText(choice.string_id);
  }
  return QStringLiteral("%1 Seconds").arg(seconds);
}
