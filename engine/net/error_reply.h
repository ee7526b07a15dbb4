// The error replies a browser gets when its request cannot be served: a
// complete HTTP/1.0 reply with an HTML page chosen by the engine's error
// number (the page texts are string resources 1005-1013), or, for a host name
// without a dot that is not found, a redirect to the first of
// "www.<host>.com", ".org", ".edu", ".net", ".gov" that resolves.
//
// Every outside text put into a page (the host, the URL, the proxy setting)
// is HTML-escaped, so a URL that holds markup shows as text and never runs
// under the requested site's origin. The replies carry no further header
// lines.
//
// Threads: any store thread (the redirect's look-ups use the DNS cache).
#ifndef VT_ENGINE_NET_ERROR_REPLY_H_
#define VT_ENGINE_NET_ERROR_REPLY_H_

#include <cstdint>

#include "foundation/buffer.h"
#include "foundation/buffered_stream.h"
#include "foundation/stream_string.h"

class CHTTPRequest;
class CParsedURL;

// `text` with & < > " ' written as HTML character references.
// With `keep_references` a text that is HTML already (a page's title) keeps
// its character references: "&" stays, the markup characters go.
CStreamString HtmlEscape(const char* text, bool keep_references = false);

// A new chain holding the whole reply for `error`: "HTTP/1.0 ", then the
// error's page with the URL's host (and canonical text). The 1116 page names
// `proxy_text` at `proxy_port` (the proxy that was tried). The caller owns
// the chain.
CBuffer* MakeErrorResponse(const CParsedURL& url, int error, const char* proxy_text,
                           int proxy_port);

// The port a 1116 page shows for a proxy setting: the port a connection to
// it uses (the text read as a URL), 0 for an empty setting. The command
// pages' test page shows "Network Proxy" with it.
int ProxySettingPort(const char* text);

// The proxy that a 1116 page for `request` names: "AOL Proxy Address" for a
// request that came in on the AOL port with "Bypass AOL Proxy" 0, otherwise
// "Network Proxy"; the port is the one a connection to it uses (0 for an
// empty setting). REQUIRES: the store lock is held (gPreferences).
void ProxyShownFor(const CHTTPRequest& request, CStreamString* text, int* port);

// The responder's reply for `error` on the browser stream: the redirect for
// an unknown dotless host when a candidate resolves (and then *keep_alive,
// when given, is cleared), else MakeErrorResponse's page. Answers the
// stream's error (0 when written).
// REQUIRES: the store lock is held; the network runs.
int SendErrorPage(CBufferedStream* browser, const CHTTPRequest& request, int error,
                  bool* keep_alive);

#endif  // VT_ENGINE_NET_ERROR_REPLY_H_
