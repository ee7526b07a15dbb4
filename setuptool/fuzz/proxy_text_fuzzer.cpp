// Feeds arbitrary bytes to the readers of prefs.js lines and ProxyServer
// texts: the browsers' files and registry values are outside input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "setuptool/proxy_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string value;
  int number = 0;
  ReadPrefString(text, "network.proxy.http\"", &value);
  ReadPrefInt(text, "network.proxy.http_port", &number);
  for (std::string_view line : SplitPrefLines(text)) {
    PrefLineString(line, &value);
    PrefLineInt(line, &number);
  }
  std::string rewritten;
  std::string former_http;
  RewriteProxyServer(text, "http=127.0.0.1:2400", &rewritten, &former_http);
  FindHttpEntry(text, &value);
  std::string host;
  std::string port;
  SplitHostPort(former_http, &host, &port);
  return 0;
}
