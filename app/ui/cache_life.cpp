/*
 * Finds a cache life's display text by a linear search of the choice table.
 */
#include "app/ui/cache_life.h"

#include "app/ui/resource_text.h"

QString CacheLifeText(int32_t seconds) {
  for (const CacheLifeChoice& choice : kCacheLifeChoices) {
    if (choice.seconds == seconds) return ResourceText(choice.string_id);
  }
  return QStringLiteral("%1 Seconds").arg(seconds);
}
