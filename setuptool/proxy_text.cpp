/*
 * Cuts proxy settings and prefs.js lines apart by searching for fixed separators, without a full
 * parser. ReadPrefString and ReadPrefInt split the text with SplitPrefLines, pick lines by pattern
 * and hand each to PrefLineString or PrefLineInt, the latter ending in ParseInt. Functions that
 * answer false leave their outputs as they were, so a caller must look at the result first.
 */
#include "setuptool/proxy_text.h"

#include <climits>

void RewriteProxyServer(std::string_view former, std::string_view local_entry, std::string* out,
                        std::string* former_http) {
  // Cleared first because the empty case returns without setting it. `former` must not view either
  // output string, since both are written before it is read for the last time.
  former_http->clear();
  // "https=" does not match, as its "s" stands before the "=". A text with only "https=s:443" is
  // therefore treated as one proxy for all protocols.
  size_t at = former.find("http=");
  if (at == std::string_view::npos) {
    if (former.empty()) {
      out->assign(local_entry);
      return;
    }
    std::string f(former);
    *out = "ftp=" + f + ";gopher=" + f + ";" + std::string(local_entry) + ";https=" + f;
    *former_http = f;
    return;
  }
  // For "ftp=f:21;http=h:80;https=s:443", `at` is 9 and `end` 18: the output keeps the first 9
  // characters, and the tail brings its own ";" along. The former value starts at 14 and is 4
  // long, "h:80".
  size_t end = former.find(';', at);
  out->assign(former.substr(0, at));
  out->append(local_entry);
  if (end != std::string_view::npos) out->append(former.substr(end));
  size_t value = at + 5;
  former_http->assign(
      former.substr(value, end == std::string_view::npos ? std::string_view::npos : end - value));
}

// An entry with nothing after "=" is still found: the answer is true with an empty value.
bool FindHttpEntry(std::string_view proxy_server, std::string* value) {
  size_t at = proxy_server.find("http=");
  if (at == std::string_view::npos) return false;
  size_t start = at + 5;
  size_t end = proxy_server.find(';', start);
  value->assign(proxy_server.substr(
      start, end == std::string_view::npos ? std::string_view::npos : end - start));
  return true;
}

// Neither part is checked: ":80" gives an empty host, and "a:b:c" gives "a" and "b:c".
bool SplitHostPort(std::string_view text, std::string* host, std::string* port) {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  host->assign(text.substr(0, colon));
  port->assign(text.substr(colon + 1));
  return true;
}

int ParseInt(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long n = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    n = n * 10 + (text[i] - '0');
    // Clamping at every digit keeps the next n * 10 far from overflow. The limit is one above
    // INT_MAX so that "-2147483648" comes out exact; a positive number is brought down to INT_MAX
    // below.
    if (n > static_cast<long long>(INT_MAX) + 1) n = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) n = -n;
  if (n > INT_MAX) n = INT_MAX;
  return static_cast<int>(n);
}

std::vector<std::string_view> SplitPrefLines(std::string_view contents) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  // A final LF ends the last line and does not start an empty one: "a\n" is one line, "a\n\n" two.
  while (start < contents.size()) {
    size_t end = contents.find('\n', start);
    size_t next = end == std::string_view::npos ? contents.size() : end + 1;
    if (end == std::string_view::npos) end = contents.size();
    std::string_view line = contents.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The lines are views into `contents`, whose buffer must outlive them.
    lines.push_back(line);
    start = next;
  }
  return lines;
}

bool PrefLineString(std::string_view line, std::string* value) {
  size_t at = line.find(kPrefStringSeparator);
  if (at == std::string_view::npos) return false;
  std::string_view rest = line.substr(at + kPrefStringSeparator.size());
  // The closing quote, parenthesis and semicolon; never cut into the
  // separator when the line is shorter than that.
  constexpr size_t kClosing = 3;
  // The last three characters are dropped without looking at them, so the line end must already be
  // gone: a CR left on the line would leave the closing quote in the value.
  value->assign(rest.size() >= kClosing ? rest.substr(0, rest.size() - kClosing)
                                        : std::string_view());
  return true;
}

bool PrefLineInt(std::string_view line, int* value) {
  // This separator is also the start of the string separator, so a line with a string value passes
  // too and usually gives 0, because ParseInt meets the quote first.
  size_t at = line.find(kPrefNumberSeparator);
  if (at == std::string_view::npos) return false;
  *value = ParseInt(line.substr(at + kPrefNumberSeparator.size()));
  return true;
}

// The pattern may match anywhere in the line, so a name should carry its closing quote to keep
// longer names out. Each match overwrites *value, which makes the last one win; a matching line
// without the separator changes nothing.
bool ReadPrefString(std::string_view contents, std::string_view pattern, std::string* value) {
  bool found = false;
  for (std::string_view line : SplitPrefLines(contents)) {
    if (line.find(pattern) != std::string_view::npos && PrefLineString(line, value)) found = true;
  }
  return found;
}

// Works as ReadPrefString does, but a later matching line with a string value also counts and
// replaces an earlier number.
bool ReadPrefInt(std::string_view contents, std::string_view pattern, int* value) {
  bool found = false;
  for (std::string_view line : SplitPrefLines(contents)) {
    if (line.find(pattern) != std::string_view::npos && PrefLineInt(line, value)) found = true;
  }
  return found;
}
