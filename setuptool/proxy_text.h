// The texts of the browsers' proxy settings that the setup tool takes apart
// and rebuilds: Internet Explorer's "ProxyServer" ("h:p" for every protocol,
// or "ftp=h:p;http=h:p;..."), "host:port" pairs, and the lines of Netscape
// 4's prefs.js ('user_pref("name", value);').
//
// Pure functions of their arguments; safe from any thread.
#ifndef VT_SETUPTOOL_PROXY_TEXT_H_
#define VT_SETUPTOOL_PROXY_TEXT_H_

#include <string>
#include <string_view>
#include <vector>

// The ProxyServer that sends http to `local_entry` ("http=127.0.0.1:2400")
// and every other protocol where `former` sent it:
//   ""              -> the local entry alone; no former http proxy;
//   without "http=" -> "ftp=F;gopher=F;<local>;https=F", the former http
//                      proxy being F, the whole text;
//   with "http="    -> the text before it, the local entry, and the rest from
//                      the first ";" after it on; the former http proxy is
//                      that entry's text after "=".
void RewriteProxyServer(std::string_view former, std::string_view local_entry, std::string* out,
                        std::string* former_http);

// The value of the "http=" entry of a ProxyServer text (up to the next ";"),
// or false when it has none.
bool FindHttpEntry(std::string_view proxy_server, std::string* value);

// "host:port" split at the first ":"; false without one.
bool SplitHostPort(std::string_view text, std::string* host, std::string* port);

// atoi: leading blanks, a sign, the digits; 0 without digits; clamped to
// int's range.
int ParseInt(std::string_view text);

// The separators of a preference line: string values follow `", "`, number
// values `", `.
inline constexpr std::string_view kPrefStringSeparator = "\", \"";
inline constexpr std::string_view kPrefNumberSeparator = "\", ";

// The lines of a prefs.js text without their line ends (LF, CR LF, or none
// for the last), each read whole whatever its length.
std::vector<std::string_view> SplitPrefLines(std::string_view contents);

// The string value of one line (without its line end): the text after the
// string separator without its closing '");'. False when the line has no
// separator; a value too short for the closing characters is "".
bool PrefLineString(std::string_view line, std::string* value);
// The number after the number separator (through ParseInt); false without
// the separator.
bool PrefLineInt(std::string_view line, int* value);

// The value of the last line containing `pattern` that has the separator;
// false when none does.
bool ReadPrefString(std::string_view contents, std::string_view pattern, std::string* value);
bool ReadPrefInt(std::string_view contents, std::string_view pattern, int* value);

#endif  // VT_SETUPTOOL_PROXY_TEXT_H_
