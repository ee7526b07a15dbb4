/*
 * Turns an engine error number into the complete reply a browser receives. SendErrorPage is the
 * way in: it tries a redirect for an unknown dotless host, otherwise gets the proxy's name from
 * ProxyShownFor if the error calls for it and has MakeErrorResponse build the page.
 * MakeErrorResponse finds the error's row in the page table, loads that row's format and fills it
 * according to the row's argument kind. The formats are loaded at run time, so the compiler cannot
 * check that a row's argument kind fits its text.
 */
#include "engine/net/error_reply.h"

#include <cstring>

#include "engine/engine_errors.h"
#include "engine/http/http_request.h"
#include "engine/http/parsed_url.h"
#include "engine/net/dns_cache.h"
#include "engine/net/listener_addresses.h"
#include "engine/prefs/preferences.h"
#include "foundation/chain_stream.h"
#include "foundation/error_codes.h"
#include "foundation/stream_printf.h"

namespace {

// What a page's format is filled with.
enum class PageArguments { kHostAndURL, kProxy, kHost, kNone, kNumberAndHost };

struct PageRow {
  int error;
  uint32_t string_id;
  PageArguments arguments;
};

constexpr PageRow kPages[] = {
    {kErrUnreachable, 1005, PageArguments::kHostAndURL},
    {kErrProxyUnreachable, 1006, PageArguments::kProxy},
    {kErrNameServiceDown, 1007, PageArguments::kHost},
    {kErrHostNotFound, 1008, PageArguments::kHost},
    {kErrRefused, 1009, PageArguments::kHost},
    {kErrServerBusy, 1010, PageArguments::kHost},
    {kErrBadRequest, 1013, PageArguments::kNone},
    {kErrNotHttpURL, 1013, PageArguments::kNone},
};
// Stands for every error that has no row in kPages, so its own 0 is never compared. The page
// prints the real number instead.
constexpr PageRow kOtherPage = {0, 1011, PageArguments::kNumberAndHost};

const PageRow& PageFor(int error) {
  for (const PageRow& row : kPages) {
    if (row.error == error) return row;
  }
  return kOtherPage;
}

// The suffixes tried, in order, for a dotless host that is not found.
constexpr const char* kRedirectSuffixes[] = {".com", ".org", ".edu", ".net", ".gov"};

}  // namespace

int ProxySettingPort(const char* text) {
  if (text == nullptr || *text == '\0') return 0;
  return CParsedURL(text).GetPort();
}

// Works byte by byte, and null gives an empty text. By default "&lt;" becomes "&amp;lt;" and shows
// literally; with keep_references "a&amp;<b" becomes "a&amp;&lt;b", so existing references survive
// while the bracket is still escaped.
CStreamString HtmlEscape(const char* text, bool keep_references) {
  CStreamString out;
  if (text == nullptr) return out;
  for (const char* p = text; *p != '\0'; ++p) {
    switch (*p) {
      case '&':
        out += keep_references ? "&" : "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += *p;
        break;
    }
  }
  return out;
}

CBuffer* MakeErrorResponse(const CParsedURL& url, int error, const char* proxy_text,
                           int proxy_port) {
  const PageRow& page = PageFor(error);
  CStreamString format;
  format.LoadString(page.string_id);
  const CStreamString host = HtmlEscape(url.GetHost());

  CChainStream stream;
  // Only the version is written here. The status code, its text and the empty line after the head
  // come from the page's format.
  StreamPrintf(&stream, "%s ", "HTTP/1.0");
  // The formats are the program's own string resources; every outside text
  // goes in as an argument, escaped.
  switch (page.arguments) {
    case PageArguments::kHostAndURL: {
      const CStreamString canonical = HtmlEscape(url.GetCanonical());
      // The argument order is fixed by the format: host first, then the full URL.
      StreamPrintf(&stream, format.c_str(), host.c_str(), canonical.c_str());
      break;
    }
    case PageArguments::kProxy: {
      const CStreamString proxy = HtmlEscape(proxy_text);
      StreamPrintf(&stream, format.c_str(), proxy.c_str(), proxy_port);
      break;
    }
    case PageArguments::kHost:
      StreamPrintf(&stream, format.c_str(), host.c_str());
      break;
    case PageArguments::kNone:
      StreamPrintf(&stream, format.c_str(), "");
      break;
    case PageArguments::kNumberAndHost:
      // The number comes before the host here, unlike the other pages that name the host first.
      StreamPrintf(&stream, format.c_str(), error, host.c_str());
      break;
  }
  // Buffered text has to reach the chain before the chain is taken from the stream.
  stream.Flush();
  CBuffer* chain = nullptr;
  stream.GetChain(&chain);
  return chain;
}

void ProxyShownFor(const CHTTPRequest& request, CStreamString* text, int* port) {
  *text = "";
  // Without preferences the text stays empty, and the port worked out from it below is then 0.
  if (gPreferences != nullptr) {
    if (CListenerAddresses::Read().RoutesToAOLProxy(request)) {
      gPreferences->m_aolProxyAddress.Get(text);
    } else {
      *text = gPreferences->m_networkProxy;
    }
  }
  *port = ProxySettingPort(text->c_str());
}

int SendErrorPage(CBufferedStream* browser, const CHTTPRequest& request, int error,
                  bool* keep_alive) {
  const char* host = request.m_url.GetHost();
  if (error == kErrHostNotFound && std::strchr(host, '.') == nullptr) {
    for (const char* suffix : kRedirectSuffixes) {
      CStreamString candidate("www.");
      candidate += host;
      candidate += suffix;
      uint32_t address = 0;
      // Only success matters here. The address is not used, because the browser looks the name up
      // again when it follows the redirect.
      if (LookupHostCached(candidate.c_str(), &address) != 0) continue;
      StreamPrintf(browser, "%s 302 Object moved%s", "HTTP/1.0", "\r\n");
      StreamPrintf(browser, "Location: http://%s%s%s", candidate.c_str(), request.m_url.GetPath(),
                   "\r\n");
      StreamPrintf(browser, "%s", "\r\n");
      if (keep_alive != nullptr) *keep_alive = false;
      return browser->Error();
    }
  }
  CStreamString proxy;
  int proxy_port = 0;
  // For other errors the proxy stays empty with port 0, and their pages do not use it.
  if (error == kErrProxyUnreachable) ProxyShownFor(request, &proxy, &proxy_port);
  CBuffer* page = MakeErrorResponse(request.m_url, error, proxy.c_str(), proxy_port);
  const int rc = browser->PutChain(page);
  // The chain belongs to this function, so it is released whether or not the write succeeded.
  ReleaseChain(page);
  return rc;
}
