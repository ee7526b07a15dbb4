// CEngineStoreApp is the object-store application of the engine: it answers
// the store's file-format question with the one layout every cache database
// is written in (version 0x500: versions kept, index class ids, key tags and
// member classes stored, 16 class entries per class node, 6 index
// descriptors per entry, 4-byte marks, ids and tags), whatever version the
// store asks for. The program's application derives from it.
//
// Threads: made and destroyed at start and shutdown; the store calls it under
// the store lock.
#ifndef VT_ENGINE_CACHE_ENGINE_STORE_APP_H_
#define VT_ENGINE_CACHE_ENGINE_STORE_APP_H_

#include <cstdint>
#include <memory>

#include "objectstore/format/odb_file_format.h"
#include "objectstore/store/odb_store_app.h"

inline constexpr uint32_t kCacheFormatVersion = 0x500;

class CEngineStoreApp : public COdbStoreApp {
 public:
  CEngineStoreApp();
  ~CEngineStoreApp() override;

  // The one format record, made at the first request with that request's
  // creator. A later request to write stores its creator into it; a request
  // to read leaves it alone, so that reading a file of another creator never
  // changes the creator the next header carries.
  const COdbFileFormat* GetFileFormat(COdbStream* stream, bool for_writing, uint32_t version,
                                      uint32_t creator) override;

 private:
  std::unique_ptr<COdbFileFormat> m_format;
};

#endif  // VT_ENGINE_CACHE_ENGINE_STORE_APP_H_
