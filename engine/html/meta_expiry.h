// What a page's meta tag says about its expiry, for the link scanner to put
// into the page record: a Refresh makes the page expire when the browser
// would reload it (less 30 seconds, so that the proxy has fetched it again
// by then); an Expires date sets the explicit expiry. Pure; safe from any
// thread.
#ifndef VT_ENGINE_HTML_META_EXPIRY_H_
#define VT_ENGINE_HTML_META_EXPIRY_H_

#include <cstdint>

struct CMetaExpiry {
  enum Kind : int32_t {
    kNone = 0,       // the tag says nothing about expiry
    kExpiresIn = 1,  // value: seconds from now (the record's SetExpiresIn)
    kExpiresAt = 2,  // value: the explicit expiry, a date; 1 means expired now
  };
  int32_t kind = kNone;
  int32_t value = 0;
};

// For a meta tag with these http-equiv and content values, read at `now`:
// - a name containing "refresh" (any case): n = the content's leading
//   digits (0 when none), at least 30; expires in n - 30 seconds;
// - else a name containing "expires": expires at the content's date when it
//   is after `now`, else at 1 (expired now): a past date, "0", "-1" and a
//   content that is no date all mean "expired";
// - anything else: kNone. Null texts read as "".
CMetaExpiry ReadMetaExpiry(const char* http_equiv, const char* content, int32_t now);

#endif  // VT_ENGINE_HTML_META_EXPIRY_H_
