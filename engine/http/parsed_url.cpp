/*
 * Splits a URL into scheme, host, port and path and builds a canonical text, whose CRC serves as
 * the key. Parse first finds the parts as pointers into the input, then writes canonical text,
 * host and path one behind the other into one buffer, each with a closing zero. UseBuffer picks
 * the inline array or the heap for it, and the three text pointers refer to that buffer. Copying
 * therefore rebuilds the pointers in the new object instead of taking over the other's.
 */
#include "engine/http/parsed_url.h"

#include <cstring>
#include <new>
#include <string>

#include "foundation/case_text.h"
#include "foundation/crc32.h"

namespace {

// Room for the three texts: the canonical text adds at most "http://", a "/"
// and three zeros to what the URL itself holds.
size_t BufferSizeFor(size_t length) { return 2 * length + 26; }

bool IsSpaceByte(char c) {
  switch (c) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
      return true;
    default:
      return false;
  }
}

// Returns the place behind the copied bytes, so calls can be chained. It adds no zero of its own.
char* CopyText(char* out, const char* from, size_t count) {
  std::memcpy(out, from, count);
  return out + count;
}

}  // namespace

CBlockPool CParsedURL::s_pool{"parsed URLs", sizeof(CParsedURL), CParsedURL::kPoolCap};

CParsedURL::CParsedURL(const char* text) {
  // Gives the pointers valid texts first: a null `text` skips Parse, and Parse itself looks at the
  // current buffer.
  Clear();
  if (text != nullptr) Parse(text);
}

CParsedURL::CParsedURL(const CParsedURL& other) {
  Clear();
  *this = other;
}

CParsedURL& CParsedURL::operator=(const CParsedURL& other) {
  // UseBuffer would free or reuse the very texts that are about to be copied.
  if (this == &other) return *this;
  const size_t canonical = std::strlen(other.m_canonical) + 1;
  const size_t host = std::strlen(other.m_host) + 1;
  const size_t path = std::strlen(other.m_path) + 1;
  // Sized from the actual texts, each with its zero. That can be less than Parse reserved, so a
  // copy may fit inline where the source is on the heap.
  char* buffer = UseBuffer(canonical + host + path);
  m_canonical = buffer;
  m_host = CopyText(buffer, other.m_canonical, canonical);
  m_path = CopyText(const_cast<char*>(m_host), other.m_host, host);
  CopyText(const_cast<char*>(m_path), other.m_path, path);
  m_scheme = other.m_scheme;
  m_port = other.m_port;
  m_key = other.m_key;
  return *this;
}

CParsedURL::~CParsedURL() = default;

// Gives up the old contents and returns uninitialized room, so the caller must set all three
// pointers again.
char* CParsedURL::UseBuffer(size_t total) {
  if (total <= kInlineSize) {
    m_heap.reset();
    return m_inline;
  }
  m_heap.reset(new char[total]);
  return m_heap.get();
}

void CParsedURL::Clear() {
  m_heap.reset();
  m_inline[0] = '\0';
  // All three texts share the one zero byte and read as empty.
  m_canonical = m_host = m_path = m_inline;
  m_scheme = kSchemeOther;
  m_port = 0;
  m_key = Crc32String("");
}

void CParsedURL::Parse(const char* text) {
  if (text == nullptr) {
    Clear();
    return;
  }
  size_t length = 0;
  while (text[length] != '\0' && !IsSpaceByte(text[length])) ++length;

  // The text may be one of this object's own (url.Parse(url.GetPath())):
  // keep a copy before the buffer is replaced.
  std::string own_copy;
  // The path is stored last, so its end is the end of the used heap buffer. Inline, the whole
  // array counts.
  const char* own_end = m_heap ? m_path + std::strlen(m_path) : m_inline + kInlineSize;
  const char* own_begin = m_heap ? m_canonical : m_inline;
  if (text >= own_begin && text < own_end) {
    own_copy.assign(text, length);
    text = own_copy.c_str();
  }
  const char* const end = text + length;

  // Scheme: the text up to the first ":" or "/", when "://" follows.
  const char* p = text;
  while (p < end && *p != ':' && *p != '/') ++p;
  const char* authority = text;
  size_t scheme_length = 0;
  if (end - p >= 3 && p[0] == ':' && p[1] == '/' && p[2] == '/') {
    authority = p + 3;
    scheme_length = static_cast<size_t>(authority - text);
  }

  // The authority ends at the path or the query; a user part ends at its
  // last "@".
  const char* authority_end = authority;
  while (authority_end < end && *authority_end != '/' && *authority_end != '?') ++authority_end;
  const char* host = authority;
  for (const char* q = authority; q < authority_end; ++q) {
    // "u@v@h" gives host "h". The user part is left out of the canonical text and so out of the
    // key.
    if (*q == '@') host = q + 1;
  }
  const char* host_end = host;
  while (host_end < authority_end && *host_end != ':') ++host_end;

  const char* port_text = nullptr;
  const char* port_end = host_end;
  if (host_end < authority_end) {  // at ":"
    port_text = host_end + 1;
    port_end = authority_end;
  }
  const char* path = port_end;

  int32_t scheme = kSchemeHTTP;
  uint16_t default_port = kHTTPPort;
  if (scheme_length != 0) {
    const size_t name_length = scheme_length - 3;
    // The name must match in full: "https" has five letters, falls through to kSchemeOther and
    // gets default port 0.
    if (name_length == 4 && StrNCaseCmp(text, "http", 4) == 0) {
      scheme = kSchemeHTTP;
    } else if (name_length >= 3 && StrNCaseCmp(text, "ftp", 3) == 0) {
      scheme = kSchemeFTP;
      default_port = kFTPPort;
    } else {
      scheme = kSchemeOther;
      default_port = 0;
    }
  }

  uint32_t port = 0;
  bool port_written = false;
  bool port_invalid = false;
  if (port_text != nullptr && port_text < port_end) {
    port_written = true;
    for (const char* q = port_text; q < port_end; ++q) {
      // Testing before the multiplication keeps the value at 655359 or less, so a long row of
      // digits cannot overflow. "99999" passes the loop and is caught by the check behind it.
      if (*q < '0' || *q > '9' || port > 65535) {
        port = 65536;
        break;
      }
      port = port * 10 + static_cast<uint32_t>(*q - '0');
    }
    if (port > 65535) {  // not a port: the URL is not one the engine can fetch
      port_invalid = true;
      scheme = kSchemeOther;
      default_port = 0;
      port = 0;
    }
  }
  // A written port 0 also becomes the default, and is then not shown.
  if (port == 0) port = default_port;
  // A bad port stays in the canonical text, so the URL never shares the key
  // of the same URL without it.
  const bool show_port = port_written && (port_invalid || port != default_port);

  char* buffer = UseBuffer(BufferSizeFor(length));
  char* out = buffer;
  m_canonical = out;
  if (scheme_length != 0) {
    out = CopyText(out, text, scheme_length);
  } else {
    out = CopyText(out, "http://", 7);
  }
  for (const char* q = host; q < host_end; ++q) *out++ = static_cast<char>(ToLowerAscii(static_cast<unsigned char>(*q)));
  if (show_port) {
    *out++ = ':';
    out = CopyText(out, port_text, static_cast<size_t>(port_end - port_text));
  }
  const bool path_needs_slash = path == end || *path != '/';
  char* const canonical_path = out;
  if (path_needs_slash) *out++ = '/';
  out = CopyText(out, path, static_cast<size_t>(end - path));
  const size_t path_length = static_cast<size_t>(out - canonical_path);
  *out++ = '\0';

  m_host = out;
  // Copied from the input, so m_host keeps its capitals while the canonical text has the host in
  // lower case.
  out = CopyText(out, host, static_cast<size_t>(host_end - host));
  *out++ = '\0';

  m_path = out;
  // Taken from the canonical text so that an added "/" is included.
  out = CopyText(out, canonical_path, path_length);
  *out = '\0';

  m_scheme = scheme;
  m_port = static_cast<uint16_t>(port);
  // Last, because it needs the finished text with its zero.
  m_key = Crc32String(m_canonical);
}

