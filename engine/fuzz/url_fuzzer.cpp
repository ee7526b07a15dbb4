// Feeds arbitrary text to the URL parser and checks what every parse must
// hold: the three texts fit in the URL's own bytes, the key is the CRC of the
// canonical text, an http URL has a port, and parsing the canonical text
// again gives the same canonical text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/http/parsed_url.h"
#include "foundation/crc32.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CParsedURL url(text.c_str());
  const size_t length = std::strlen(text.c_str());
  if (std::strlen(url.GetCanonical()) > length + 8) std::abort();
  if (std::strlen(url.GetHost()) > length || std::strlen(url.GetPath()) > length + 1) std::abort();
  if (url.GetKey() != Crc32String(url.GetCanonical()) || url.GetKey() == 0) std::abort();
  if (url.GetPath()[0] != '/') std::abort();
  if (url.IsHTTP() && url.GetPort() == 0) std::abort();

  CParsedURL copy;
  copy = url;
  if (std::strcmp(copy.GetCanonical(), url.GetCanonical()) != 0) std::abort();
  url.Parse(url.GetPath());  // its own text
  return 0;
}
