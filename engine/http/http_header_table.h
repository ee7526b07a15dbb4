// The header names the engine interprets and the content types it tells
// apart, each written once as a table. Every other header line is kept and
// passed on untouched under the code kHeaderOther.
//
// A header's code is its row in the table. Names are compared
// case-insensitively over the whole name (the line's text up to its first
// colon). "Last checked" is the engine's own name, not an HTTP header; the
// HTTP/1.1 Cache-Control is deliberately absent.
//
// Pure functions and constant tables: safe from any thread.
#ifndef VT_ENGINE_HTTP_HTTP_HEADER_TABLE_H_
#define VT_ENGINE_HTTP_HTTP_HEADER_TABLE_H_

#include <cstddef>
#include <cstdint>

// X(constant, name); the code is the row number, from 0.
#define VT_HTTP_HEADERS(X)                           \
  X(kHeaderAccept, "Accept")                         \
  X(kHeaderAuthorization, "Authorization")           \
  X(kHeaderConnection, "Connection")                 \
  X(kHeaderContentLength, "Content-Length")          \
  X(kHeaderContentType, "Content-Type")              \
  X(kHeaderCookie, "Cookie")                         \
  X(kHeaderDate, "Date")                             \
  X(kHeaderETag, "ETag")                             \
  X(kHeaderExpires, "Expires")                       \
  X(kHeaderHost, "Host")                             \
  X(kHeaderIfModifiedSince, "If-Modified-Since")     \
  X(kHeaderLastChecked, "Last checked")              \
  X(kHeaderLastModified, "Last-Modified")            \
  X(kHeaderLocation, "Location")                     \
  X(kHeaderPragma, "Pragma")                         \
  X(kHeaderProxyConnection, "Proxy-Connection")      \
  X(kHeaderRefresh, "Refresh")                       \
  X(kHeaderServer, "Server")                         \
  X(kHeaderSetCookie, "Set-cookie")                  \
  X(kHeaderUserAgent, "User-Agent")                  \
  X(kHeaderWWWAuthenticate, "WWW-Authenticate")

enum HeaderCode : int32_t {
#define VT_HEADER_ENUM(constant, name) constant,
  VT_HTTP_HEADERS(VT_HEADER_ENUM)
#undef VT_HEADER_ENUM
  kHeaderCount,
  // The code of every line whose name the table does not hold.
  kHeaderOther = 999,
};

// The table's name for a code ("Set-cookie"), or null for any other number.
const char* HeaderName(int32_t code);

// The code of the header name `name` (`length` bytes, no colon), or
// kHeaderOther.
int32_t LookupHeaderCode(const char* name, size_t length);

// The code of a whole header line: its name is the text up to the first
// colon, or the whole text when it has none.
int32_t LookupHeaderName(const char* line, size_t length);

// X(constant, shown name, Content-Type values that give it)
#define VT_CONTENT_TYPES(X)                                                                 \
  X(kContentUnknown, "Unknown", nullptr)                                                    \
  X(kContentPlainText, "PlainText", "text/plain")                                           \
  X(kContentHTML, "HTML", "text/html", "text/css")                                          \
  X(kContentGIF, "GIF", "image/gif")                                                        \
  X(kContentJPEG, "JPEG", "image/jpeg")                                                     \
  X(kContentXJG, "X-JG", "image/x-jg")                                                      \
  X(kContentJavaApplet, "Java Applet", "application/java-vm", "application/x-javascript", \
    "application/x-pointplus")                                                              \
  X(kContentOctetStream, "Octet Stream", "application/octet-stream")

enum ContentType : int32_t {
#define VT_CONTENT_ENUM(constant, name, ...) constant,
  VT_CONTENT_TYPES(VT_CONTENT_ENUM)
#undef VT_CONTENT_ENUM
  kContentTypeCount,
};

// The name under which a content-type code is shown ("Java Applet"), or
// "Unknown" for a number outside the table.
const char* ContentTypeName(int32_t code);

// The code of a whole Content-Type value, compared case-insensitively with
// the table's values; parameters are part of the value, so
// "text/html; charset=x" gives kContentUnknown.
int32_t ContentTypeOfValue(const char* value);

#endif  // VT_ENGINE_HTTP_HTTP_HEADER_TABLE_H_
