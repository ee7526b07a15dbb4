#include "engine/cache/engine_store_app.h"

#include <new>

CEngineStoreApp::CEngineStoreApp() = default;
CEngineStoreApp::~CEngineStoreApp() = default;

const COdbFileFormat* CEngineStoreApp::GetFileFormat(COdbStream* /*stream*/, bool for_writing,
                                                     uint32_t /*version*/, uint32_t creator) {
  if (m_format == nullptr) {
    // A record that cannot be made is not kept: the next request tries again.
    m_format.reset(new (std::nothrow) COdbFileFormat(creator, kCacheFormatVersion, true, true, true,
                                                     true, 16, 6, 4, 4, 4));
  } else if (for_writing) {
    m_format->creator = creator;
  }
  return m_format.get();
}
